#pragma once

#include <cstdio>
#include <string>

#include "cli/CommandLine.h"

// The kept versions of the profile's usable pairs, without a window or an FTP client
// (sync/KeptVersions.h). Neither changes the server. Both return the exit status, as
// --backup does: 0 done, 1 a pair failed or was stopped (or, for a restore, no pair kept the
// run), 2 a usage or profile error.

// --list-versions: each pair's kept runs on out, oldest first, with their files and bytes.
int RunListVersions(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err);

// --restore-versions RUN --into DIR: downloads the copies run RUN kept into DIR, which must be
// missing or empty, so nothing local is replaced; with several usable pairs, each pair's go
// into DIR/pairN.
int RunRestoreVersions(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err);
