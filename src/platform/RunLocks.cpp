/*
 * Turns a lock name into a file in the user's own folder and takes an flock on it without waiting.
 * TakeLock checks the folder before it opens and locks the file, then keeps the descriptor in
 * m_fds, because the lock lasts only while that stays open; the destructor closes them.
 */
#include "platform/RunLocks.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/ConfigPaths.h"

namespace {
// A file name for any text: the names hold paths and server addresses of any length and bytes.
std::string LockFileName(std::string_view name)
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::array<unsigned char, 16> hash{};
    // No key goes in, so every run gets the same file for the same name: 32 hex digits and
    // ".lock", 37 characters however long the name is.
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                       nullptr, 0);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string file;
    for (unsigned char byte : hash) {
        file += kHex[byte >> 4];
        file += kHex[byte & 0xF];
    }
    return file + ".lock";
}

std::string MakeOwnFolder(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return prefix + ": " + std::strerror(errno);
        if (slash == std::string::npos) break;
    }
    // Another user who could write into the folder could hold our locks, or swap a lock file
    // for a link to a file of ours.
    struct stat info {};
    // lstat looks at the name itself, so a link standing in for the folder is refused too.
    if (lstat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0)
        return folder + ": not a folder of this user's own";
    return {};
}
}  // namespace

RunLocks::RunLocks(std::string folder) : m_strFolder(std::move(folder)) {}

RunLocks::~RunLocks()
{
    // The files stay: were one deleted, a run that had it open and a run that made it anew could
    // both hold the lock.
    for (int fd : m_fds) close(fd);
}

RunLocks::Take RunLocks::TakeLock(std::string_view name)
{
    // A second open of the same file counts as another holder, so flock would report this object's
    // own lock as Busy.
    if (std::find(m_heldNames.begin(), m_heldNames.end(), name) != m_heldNames.end()) return Take::Held;
    m_strWhy = MakeOwnFolder(m_strFolder);
    if (!m_strWhy.empty()) return Take::Failed;
    const std::string path = m_strFolder + "/" + LockFileName(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_strWhy = path + ": " + std::strerror(errno);
        return Take::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept aside because close may overwrite errno.
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return Take::Busy;
        m_strWhy = path + ": " + std::strerror(error);
        return Take::Failed;
    }
    m_fds.push_back(fd);
    m_heldNames.emplace_back(name);
    return Take::Held;
}

std::string RunLocks::UserFolder() { return ConfigDirectory() + "/Marovinde/locks"; }
