#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

// Entries of a local tree that are neither folders nor regular files.
inline void MakeFifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make the named pipe " + path);
}

// A socket bound to path; the socket itself is closed again, the entry stays.
inline void MakeSocketEntry(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (!bound) throw std::runtime_error("cannot make the socket " + path);
}
