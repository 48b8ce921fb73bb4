#pragma once

#include <optional>
#include <string>

// How a connection is secured, from the scheme of the server field.
enum class FtpSecurity {
    Offered,   // no scheme: TLS when the server answers AUTH TLS with 234, plain when it refuses
    Explicit,  // "ftpes://": AUTH TLS before anything else, or no connection at all
    Implicit,  // "ftps://": TLS from the first byte
    Plain,     // "ftp://": never TLS
    Ssh,       // "sftp://": SFTP over SSH, not FTP at all
};

// The server field of the settings: "host", "host:port", "[v6-address]" or
// "[v6-address]:port", optionally behind a scheme ("ftp://", "ftpes://", "ftps://", "sftp://") and
// followed by one "/". Blanks around the field do not count. A bare IPv6 address ("::1") is
// taken whole as the host. The host must be a host name, an IPv4 address or an IPv6 address
// (bracketed or bare, with an optional "%zone").
struct FtpServerAddress {
    static constexpr int kStandardPort = 21;
    static constexpr int kImplicitTlsPort = 990;
    static constexpr int kSshPort = 22;

    std::string host;
    int port = kStandardPort;
    FtpSecurity security = FtpSecurity::Offered;
    bool portGiven = false;  // the text named the port (for SSH, it then wins over ~/.ssh/config)

    // A port in the text wins; else defaultPort, where 0 means the scheme's standard port.
    // Nothing when the text names no host, an invalid port, an unknown scheme or a path.
    static std::optional<FtpServerAddress> Parse(const std::string& server, int defaultPort);
    std::string Text() const;  // "host:port", "[::1]:port"
};
