#include "platform/ConfigPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::optional<AccountEntry> AccountOf(uid_t uid)
{
    constexpr std::size_t kLargestEntry = 1024 * 1024;
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestEntry) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return std::nullopt;
        return AccountEntry{entry.pw_name, entry.pw_dir};
    }
}

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    const std::optional<AccountEntry> account = AccountOf(getuid());
    return account ? account->home : "";
}

namespace {
// $variable when it is set and absolute, else the home folder's fallback.
std::string XdgDirectory(const char* variable, const char* underHome)
{
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const std::string home = HomeDirectory();
    // Never a shared folder such as /tmp: whoever owns the folder could swap the profile
    // under the password's key, or read the runs' logs. Without a home the folder is the
    // working folder's own.
    if (home.empty()) return underHome;
    return home + "/" + underHome;
}
}  // namespace

std::string ConfigDirectory() { return XdgDirectory("XDG_CONFIG_HOME", ".config"); }

std::string KnownHostsFile(const std::string& programName) { return ConfigDirectory() + "/" + programName + ".known_hosts"; }

std::string StateDirectory() { return XdgDirectory("XDG_STATE_HOME", ".local/state"); }
