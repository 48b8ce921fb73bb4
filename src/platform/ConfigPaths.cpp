#include "platform/ConfigPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    return home != nullptr ? home : "";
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
