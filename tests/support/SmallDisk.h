/*
 * Gives a test a folder that really runs out of space. The constructor does not throw when it
 * cannot mount, so the test has to look at Unavailable() first; the destructor reads the same
 * string, where empty means there is a mount to undo.
 */
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "support/TempDir.h"

// A small tmpfs of bytes mounted on a folder for one test (root only), unmounted after it.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, std::size_t bytes) : m_folder(folder)
    {
        MakeDirs(folder);
        if (geteuid() != 0) {
            m_strUnavailable = "needs root to mount a small tmpfs as the server folder";
        } else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
            m_strUnavailable = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
    }
    ~SmallDisk()
    {
        // Detaching works even while files there are still open.
        if (m_strUnavailable.empty()) umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& Unavailable() const { return m_strUnavailable; }

private:
    std::string m_folder;
    std::string m_strUnavailable;
};
