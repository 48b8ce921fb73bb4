#pragma once

#include <string>

// The folder that holds the profile and the password key: $XDG_CONFIG_HOME when set and
// absolute, else ~/.config.
std::string ConfigDirectory();
