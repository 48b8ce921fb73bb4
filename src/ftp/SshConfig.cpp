#include "ftp/SshConfig.h"

#include <fnmatch.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/ConfigPaths.h"

namespace {
// As deep as ssh follows Include lines; a file that includes itself ends there.
constexpr int kMaxIncludeDepth = 16;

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
    if (path == "~") return home;
    return path.starts_with("~/") ? home + path.substr(1) : path;
}

std::string Unquoted(std::string value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(Unquoted(word));
    return words;
}

// The user running the program, as ssh names it for %u and as the default remote user.
std::string LocalUser()
{
    if (const std::optional<AccountEntry> account = AccountOf(geteuid())) return account->name;
    if (const char* name = std::getenv("USER")) return name;
    return {};
}

// "%" followed by a letter becomes that letter's value; "%%" becomes "%". A token without a
// value stays as written, so the path or name shows it where it fails.
std::string ExpandTokens(const std::string& text, const std::vector<std::pair<char, std::string>>& values)
{
    std::string expanded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            expanded += text[i];
            continue;
        }
        const char token = text[i + 1];
        const auto value = std::find_if(values.begin(), values.end(), [token](const auto& entry) { return entry.first == token; });
        if (token == '%') {
            expanded += '%';
        } else if (value != values.end()) {
            expanded += value->second;
        } else {
            expanded += text.substr(i, 2);
        }
        ++i;
    }
    return expanded;
}

// Reads the lines of ~/.ssh/config and the files it includes, in the order ssh reads them,
// keeping the first value of each key that applies to the host.
class ConfigReader {
public:
    ConfigReader(const std::string& host, const std::string& home) : m_host(host), m_home(home) {}

    std::optional<std::string> hostName, user;
    std::optional<int> port;
    std::vector<std::string> identities;  // as written, tokens not yet expanded

    // active: the lines before the file's first Host apply (the including line's block
    // applies); neverMatch: nothing in the file applies, whatever its Host lines say.
    void Read(const std::string& text, bool active, bool neverMatch, int depth)
    {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::string key, rest;
            if (!Split(line, key, rest)) continue;
            if (key == "host") {
                active = !neverMatch && HostMatches(Words(rest), m_host);
            } else if (key == "match") {
                active = false;  // conditions this reader does not judge apply to nothing
            } else if (key == "include") {
                // A Host or Match inside an included file ends at its end: the lines after the
                // Include belong to the block that holds it.
                for (const std::string& pattern : Words(rest)) Include(pattern, active, depth);
            } else if (active && !rest.empty()) {
                Take(key, Unquoted(rest));
            }
        }
    }

private:
    // "Key value" and "Key=value" (spaces around "=" allowed); false for blanks and comments.
    static bool Split(const std::string& line, std::string& key, std::string& rest)
    {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') return false;
        const std::size_t keyEnd = line.find_first_of(" \t=", start);
        key = Lower(line.substr(start, keyEnd == std::string::npos ? std::string::npos : keyEnd - start));
        std::size_t valueStart = keyEnd == std::string::npos ? line.size() : line.find_first_not_of(" \t", keyEnd);
        if (valueStart != std::string::npos && valueStart < line.size() && line[valueStart] == '=')
            valueStart = line.find_first_not_of(" \t", valueStart + 1);
        rest = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
        return true;
    }

    void Take(const std::string& key, const std::string& value)
    {
        if (key == "hostname" && !hostName) {
            hostName = value;
        } else if (key == "user" && !user) {
            user = value;
        } else if (key == "port" && !port) {
            int number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error == std::errc() && end == value.data() + value.size() && number > 0 && number < 65536) port = number;
        } else if (key == "identityfile") {
            identities.push_back(value);
        }
    }

    // A path not from the root or the home is taken in ~/.ssh; globs expand in name order,
    // and a pattern that matches nothing is no error.
    void Include(const std::string& pattern, bool active, int depth)
    {
        if (depth >= kMaxIncludeDepth) return;
        std::string path = ExpandHome(pattern, m_home);
        if (!path.starts_with('/')) path = m_home + "/.ssh/" + path;
        glob_t found{};
        if (glob(path.c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                std::ifstream file(found.gl_pathv[i]);
                std::ostringstream text;
                text << file.rdbuf();
                Read(text.str(), active, !active, depth + 1);
            }
        }
        globfree(&found);
    }

    const std::string& m_host;
    const std::string& m_home;
};
}  // namespace

SshTarget SshTargetFor(const std::string& host, int port, bool portGiven, const std::string& user,
                       const std::string& home, const std::string& configText)
{
    ConfigReader config(host, home);
    config.Read(configText, true, false, 0);  // lines before the first Host apply to every host
    SshTarget target;
    target.host = config.hostName ? ExpandTokens(*config.hostName, {{'h', host}}) : host;
    target.port = portGiven ? port : config.port.value_or(port);
    const std::string localUser = LocalUser();
    target.user = !user.empty() ? user : config.user.value_or(localUser);
    const std::vector<std::pair<char, std::string>> values{{'h', target.host}, {'p', std::to_string(target.port)},
                                                           {'r', target.user}, {'u', localUser}, {'d', home}};
    for (const std::string& identity : config.identities)
        target.identityFiles.push_back(ExpandHome(ExpandTokens(identity, values), home));
    for (const char* standard : {"id_ed25519", "id_ecdsa", "id_rsa"})
        target.identityFiles.push_back(home + "/.ssh/" + standard);
    return target;
}
