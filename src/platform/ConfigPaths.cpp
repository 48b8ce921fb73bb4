#include "platform/ConfigPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string ConfigDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    // Never a shared folder such as /tmp: whoever owns the folder could swap the profile
    // under the password's key. Without a home the folder is the working folder's own.
    if (home == nullptr || home[0] == '\0') return ".config";
    return std::string(home) + "/.config";
}
