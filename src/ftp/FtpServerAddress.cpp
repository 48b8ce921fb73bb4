#include "ftp/FtpServerAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

namespace {

// The whole text must be a number from 1 to 65535, so "21x", "+21", "0" and "65536" are all
// refused.
std::optional<int> ParsePort(std::string_view text)
{
    int port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || stop != end || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Spaces, tabs and the ideographic space (a Japanese keyboard types it) at either end.
std::string_view TrimBlanks(std::string_view text)
{
    constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    // Each pass removes at most one blank from each end, so mixed runs of both kinds of space go
    // too; a pass that removes nothing ends the loop.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
            trimmed = true;
        } else if (text.starts_with(kIdeographicSpace)) {
            text.remove_prefix(kIdeographicSpace.size());
            trimmed = true;
        }
        if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
            trimmed = true;
        } else if (text.ends_with(kIdeographicSpace)) {
            text.remove_suffix(kIdeographicSpace.size());
            trimmed = true;
        }
    }
    return text;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The cast matters because tolower is undefined for negative char values, which
               // UTF-8 bytes can be.
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// Removes a leading scheme, giving its security; Offered when there is none. Nothing for a
// scheme this client does not speak ("http://").
std::optional<FtpSecurity> TakeScheme(std::string_view& text)
{
    static constexpr std::array<std::pair<std::string_view, FtpSecurity>, 4> kSchemes{{
        {"ftp://", FtpSecurity::Plain},
        {"sftp://", FtpSecurity::Ssh},
        {"ftpes://", FtpSecurity::Explicit},
        {"ftps://", FtpSecurity::Implicit},
    }};
    for (const auto& [scheme, security] : kSchemes) {
        if (StartsWithNoCase(text, scheme)) {
            text.remove_prefix(scheme.size());
            return security;
        }
    }
    if (text.find("://") != std::string_view::npos)
        return std::nullopt;
    return FtpSecurity::Offered;
}

bool IsIpv6Address(std::string_view text)
{
    // A link-local address may name its interface: "fe80::1%eth0".
    const std::size_t zone = text.find('%');
    if (zone != std::string_view::npos) {
        const std::string_view name = text.substr(zone + 1);
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
            }))
            return false;
        text = text.substr(0, zone);
    }
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// A host name of letters, digits, "-" (and "_", which some local names hold) in labels of
// 1 to 63, at most 253 in all, with an optional closing "."; one of digits and dots alone
// must be an IPv4 address. Anything else (blanks, "/", line breaks, a stray colon) is no
// host that a name lookup should be asked about.
bool IsHostNameOrIpv4(std::string_view text)
{
    if (text.ends_with('.'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    bool numeric = true;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            const std::string_view label = text.substr(labelStart, i - labelStart);
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
                return false;
            labelStart = i + 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
        numeric = numeric && std::isdigit(c);
    }
    in_addr address{};
    return !numeric || inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

}  // namespace

std::optional<FtpServerAddress> FtpServerAddress::Parse(const std::string& server,
                                                        int defaultPort)
{
    std::string_view text = TrimBlanks(server);
    FtpServerAddress address;
    const std::optional<FtpSecurity> security = TakeScheme(text);
    if (!security)
        return std::nullopt;
    address.security = *security;
    if (address.security != FtpSecurity::Offered) {
        // A pasted address may end in the root folder's "/"; any other path, or a user name
        // in front of the host, is not a server name.
        if (text.ends_with('/'))
            text.remove_suffix(1);
        if (text.find_first_of("/@") != std::string_view::npos)
            return std::nullopt;
    }
    const int schemePort = address.security == FtpSecurity::Implicit ? kImplicitTlsPort
                           : address.security == FtpSecurity::Ssh    ? kSshPort
                                                                     : kStandardPort;
    address.port = defaultPort > 0 ? defaultPort : schemePort;
    std::string_view portText;
    bool hasPort = false;

    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
            address.host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            hasPort = true;
        } else {
            address.host = text;
        }
    }
    const bool bracketed = !text.empty() && text.front() == '[';
    const bool validHost = bracketed || address.host.find(':') != std::string::npos ? IsIpv6Address(address.host)
                                                                                 : IsHostNameOrIpv4(address.host);
    if (!validHost)
        return std::nullopt;
    if (hasPort) {
        const std::optional<int> port = ParsePort(portText);
        if (!port)
            return std::nullopt;
        address.port = *port;
        address.portGiven = true;
    }
    return address;
}

std::string FtpServerAddress::Text() const
{
    const std::string port = std::to_string(this->port);
    // Without the brackets, host "::1" and port 2121 would read back as one long host.
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}
