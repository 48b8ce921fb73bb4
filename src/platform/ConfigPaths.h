#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The folder that holds the profile and the password key: $XDG_CONFIG_HOME when set and
// absolute, else ~/.config ($HOME, else the user's home in the password database), else
// .config in the working folder.
std::string ConfigDirectory();

// The SSH host keys the user trusted in this program, in OpenSSH's known-hosts format:
// "<ConfigDirectory()>/<programName>.known_hosts".
std::string KnownHostsFile(const std::string& programName);

// The folder for what the program keeps of its runs (their log files): $XDG_STATE_HOME when
// set and absolute, else ~/.local/state, found as ConfigDirectory finds the home.
std::string StateDirectory();

// $HOME, else the user's home in the password database; empty without either.
std::string HomeDirectory();

// An account's entry in the password database, copied out of it.
struct AccountEntry {
    std::string name;
    std::string home;
};
// Read into a buffer of the call's own: the further connections log in on threads of their
// own at the same moment, and getpwuid's one buffer for the whole process is rewritten (or
// moved) under another thread's read.
std::optional<AccountEntry> AccountOf(uid_t uid);
