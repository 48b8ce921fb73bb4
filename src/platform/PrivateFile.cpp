#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

bool MakePrivateFolders(const std::string& folder)
{
    if (folder.empty()) return true;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

namespace {

// So that the new name itself survives a crash.
void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where writing to path lands once its symbolic links are followed: a dotfile manager keeps
// the file elsewhere and a link in its place, and the link must stay. nullopt when the links
// go round, cannot be read, or end at something other than a regular file of this user (a
// link planted to make the program overwrite a file it does not own) or in a missing folder.
std::optional<std::string> LinkTarget(const std::string& path)
{
    constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
    std::string target = path;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) return std::nullopt;
            // Nothing stands there yet. The folder of a link's target is not made: it may be
            // a drive that is not mounted.
            if (followed > 0 && !IsFolder(FolderOf(target))) return std::nullopt;
            return target;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (followed > 0 && (!S_ISREG(info.st_mode) || info.st_uid != geteuid())) return std::nullopt;
            return target;
        }
        if (followed == kMaxLinks) return std::nullopt;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(length));
        const std::string folder = FolderOf(target);
        target = link.front() == '/' || folder.empty() ? link : folder + "/" + link;
    }
}

bool PutInPlace(const std::string& temporary, const std::string& path, Placement placement)
{
    if (placement == Placement::Replace) return rename(temporary.c_str(), path.c_str()) == 0;
    // link refuses an existing name, where rename would replace it.
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    unlink(temporary.c_str());
    return linked;
}
}  // namespace

bool WritePrivateFile(const std::string& linkOrPath, std::string_view content, Placement placement)
{
    if (!MakePrivateFolders(FolderOf(linkOrPath))) return false;
    errno = 0;
    const std::optional<std::string> target = LinkTarget(linkOrPath);
    if (!target) {
        // A link refused for where it leads fails no call of its own.
        if (errno == 0) errno = EPERM;
        return false;
    }
    const std::string& path = *target;
    const std::string folder = FolderOf(path);

    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || !PutInPlace(temporary, path, placement)) {
        const int reason = errno;
        unlink(temporary.c_str());
        errno = reason;
        return false;
    }
    SyncFolder(folder);
    return true;
}
