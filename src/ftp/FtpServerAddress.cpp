#include "ftp/FtpServerAddress.h"

#include <charconv>

namespace {

std::optional<int> ParsePort(const std::string& text)
{
    int port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || stop != end || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<FtpServerAddress> FtpServerAddress::Parse(const std::string& server,
                                                        int defaultPort)
{
    FtpServerAddress address;
    address.port = defaultPort > 0 ? defaultPort : kStandardPort;
    std::string portText;
    bool hasPort = false;

    if (!server.empty() && server.front() == '[') {
        const std::size_t close = server.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        address.host = server.substr(1, close - 1);
        const std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = server.find(':');
        if (colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
            address.host = server.substr(0, colon);
            portText = server.substr(colon + 1);
            hasPort = true;
        } else {
            address.host = server;
        }
    }
    if (address.host.empty())
        return std::nullopt;
    if (hasPort) {
        const std::optional<int> port = ParsePort(portText);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    return address;
}

std::string FtpServerAddress::Text() const
{
    const std::string port = std::to_string(this->port);
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}
