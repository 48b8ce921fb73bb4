#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] in a process group of its own, stdout into stdoutFd (or /dev/null),
// stderr into logPath, with this process's environment and zone, when given, as its TZ;
// passedFd, when given, is its descriptor 3.
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, const std::string& logPath,
            const std::string& zone = {}, int passedFd = -1);
// The process has ended (and is reaped).
bool Exited(pid_t pid);
