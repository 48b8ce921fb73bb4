#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "control/BackupDlg.h"
#include "platform/LocalFileFind.h"

namespace {
// One open folder being emptied: its descriptor and the names it held when it was read.
class OpenFolder {
public:
    explicit OpenFolder(int fd) : m_pDir(fdopendir(fd))
    {
        if (m_pDir == nullptr) close(fd);
    }
    ~OpenFolder() { Close(); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool IsOpen() const { return m_pDir != nullptr; }
    int Fd() const { return dirfd(m_pDir); }

    // Every name but "." and "..", in the file system's order. The names are read before any
    // of them is removed, because readdir makes no promise once the folder changes under it.
    // A listing that breaks off leaves names behind, and removing the folder then fails.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(m_pDir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        return names;
    }

    void Close()
    {
        if (m_pDir != nullptr) closedir(m_pDir);
        m_pDir = nullptr;
    }

private:
    DIR* m_pDir;
};

// The local form of a read-only attribute is the owner's missing write bit; putting it back
// is what lets a folder's entries be removed.
bool LacksOwnerWrite(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }
mode_t WithOwnerWrite(const struct stat& info) { return (info.st_mode & 07777) | S_IWUSR; }

// Removes the entry `name` of the folder parentFd (AT_FDCWD with a whole path at the top)
// and all it holds, never following a symbolic link: a link goes as a link, and folders are
// entered only by descriptor, so nothing outside the given path is reached. `path` is the
// same entry as the user knows it. Returns the path whose handling failed, or nothing when
// the entry is gone.
std::optional<std::string> RemoveEntry(int parentFd, const std::string& name, const std::string& path)
{
    struct stat info {};
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Missing (or under something that is not a folder): nothing to delete. Any other
        // reason means the entry may well still be there.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return path;
    }

    if (!S_ISDIR(info.st_mode)) {
        // A file's write bit is its data's, shared by every hard link to it; it is put back
        // only where no other name keeps that data, so a file elsewhere stays as it was.
        if (S_ISREG(info.st_mode) && LacksOwnerWrite(info) && info.st_nlink == 1 &&
            fchmodat(parentFd, name.c_str(), WithOwnerWrite(info), AT_SYMLINK_NOFOLLOW) != 0)
            return path;
        if (unlinkat(parentFd, name.c_str(), 0) != 0 && errno != ENOENT) return path;
        return std::nullopt;
    }

    const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return path;
    }
    OpenFolder folder(fd);
    if (!folder.IsOpen()) return path;
    // The folder actually opened decides, not the one examined a moment earlier.
    struct stat opened {};
    if (fstat(folder.Fd(), &opened) != 0) return path;
    if (LacksOwnerWrite(opened) && fchmod(folder.Fd(), WithOwnerWrite(opened)) != 0) return path;

    for (const std::string& child : folder.Names()) {
        if (std::optional<std::string> failed = RemoveEntry(folder.Fd(), child, JoinLocalPath(path, child)))
            return failed;
    }
    folder.Close();

    if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return path;
    return std::nullopt;
}
}  // namespace

int CBackupDlg::CreateLocalPath(const std::string& path)
{
    // Outermost first; a parent that exists or cannot be made is no concern here, since the
    // creation of the path itself decides.
    const std::size_t separator = path.rfind('/');
    if (separator != std::string::npos && separator > 0) CreateLocalPath(path.substr(0, separator));
    return mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
}

int CBackupDlg::DeleteLocalTree(const std::string& path)
{
    const std::optional<std::string> failed = RemoveEntry(AT_FDCWD, path, path);
    if (!failed) return 1;
    MessageBox("Delete Error " + *failed);
    return 0;
}
