#pragma once

#include <string>

// The program's name: the executable's file name without its extension ("Marovinde" for
// /usr/local/bin/Marovinde and for Marovinde.EXE). It captions the boxes, names the FTP
// agent and gives the profile its name.
std::string ApplicationNameFromPath(const std::string& executablePath);

// The running executable's path as the system knows it, else argv0 as it was given.
std::string RunningExecutablePath(const char* argv0);
