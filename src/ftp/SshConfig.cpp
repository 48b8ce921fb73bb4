#include "ftp/SshConfig.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace {
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A Host line's patterns match when one matches and no negated one does.
bool HostMatches(const std::vector<std::string>& patterns, const std::string& host)
{
    bool matched = false;
    for (const std::string& pattern : patterns) {
        const bool negated = pattern.starts_with('!');
        const std::string body = negated ? pattern.substr(1) : pattern;
        if (fnmatch(Lower(body).c_str(), Lower(host).c_str(), 0) == 0) {
            if (negated) return false;
            matched = true;
        }
    }
    return matched;
}

std::string ExpandHome(const std::string& path, const std::string& home)
{
    return path.starts_with("~/") ? home + path.substr(1) : path;
}

std::string Unquoted(std::string value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}
}  // namespace

SshTarget SshTargetFor(const std::string& host, int port, bool portGiven, const std::string& user,
                       const std::string& home, const std::string& configText)
{
    std::optional<std::string> hostName, configUser;
    std::optional<int> configPort;
    std::vector<std::string> identities;
    bool active = true;  // lines before the first Host apply to every host
    std::istringstream lines(configText);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key.starts_with('#')) continue;
        // "Key=value" and "Key value" are both written.
        std::string rest;
        if (const std::size_t equals = key.find('='); equals != std::string::npos) {
            rest = key.substr(equals + 1);
            key = key.substr(0, equals);
        }
        std::string more;
        std::getline(words >> std::ws, more);
        if (!rest.empty() && !more.empty()) rest += " ";
        rest += more;
        if (rest.starts_with('=')) rest = rest.substr(rest.find_first_not_of("= ") == std::string::npos ? rest.size() : rest.find_first_not_of("= "));
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
        key = Lower(key);
        if (key == "host") {
            std::istringstream patterns(rest);
            std::vector<std::string> list;
            for (std::string pattern; patterns >> pattern;) list.push_back(pattern);
            active = HostMatches(list, host);
            continue;
        }
        if (key == "match") {
            active = false;  // conditions this reader does not judge apply to nothing
            continue;
        }
        if (!active || rest.empty()) continue;
        const std::string value = Unquoted(rest);
        if (key == "hostname" && !hostName) {
            hostName = value;
        } else if (key == "user" && !configUser) {
            configUser = value;
        } else if (key == "port" && !configPort) {
            int number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error == std::errc() && end == value.data() + value.size() && number > 0 && number < 65536)
                configPort = number;
        } else if (key == "identityfile") {
            identities.push_back(ExpandHome(value, home));
        }
    }
    SshTarget target;
    target.host = hostName.value_or(host);
    target.port = portGiven ? port : configPort.value_or(port);
    if (!user.empty()) {
        target.user = user;
    } else if (configUser) {
        target.user = *configUser;
    } else if (const char* login = getlogin()) {
        target.user = login;
    } else if (const char* name = std::getenv("USER")) {
        target.user = name;
    }
    target.identityFiles = std::move(identities);
    for (const char* standard : {"id_ed25519", "id_ecdsa", "id_rsa"})
        target.identityFiles.push_back(home + "/.ssh/" + standard);
    return target;
}
