#pragma once

#include <optional>
#include <string>

// The server field of the settings: "host", "host:port", "[v6-address]" or
// "[v6-address]:port". A bare IPv6 address ("::1") is taken whole as the host.
struct FtpServerAddress {
    static constexpr int kStandardPort = 21;

    std::string host;
    int port = kStandardPort;

    // A port in the text wins; else defaultPort, where 0 means the standard port.
    // Nothing when the text names no host or an invalid port.
    static std::optional<FtpServerAddress> Parse(const std::string& server, int defaultPort);
    std::string Text() const;  // "host:port", "[::1]:port"
};
