#include "platform/LocalFileFind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace {
// The kind readdir reports, for an entry that lstat cannot examine (a folder that may be
// read but not searched): the entry is still listed, so that a walk does not take it for gone.
void KindFromDirent(const dirent& entry, bool& isDirectory, bool& isRegular, bool& isLink)
{
    isDirectory = entry.d_type == DT_DIR;
    isRegular = entry.d_type == DT_REG || entry.d_type == DT_UNKNOWN;
    isLink = entry.d_type == DT_LNK;
}
}  // namespace

bool LocalFileFind::FindFile(const std::string& folder)
{
    Close();
    m_strFolder = folder;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    // A listing that breaks off is no listing: a walk would take the entries it never saw
    // for deleted ones.
    for (;;) {
        errno = 0;
        const dirent* found = readdir(dir);
        if (found == nullptr) {
            if (errno != 0) m_entries.clear();
            break;
        }
        Entry entry;
        entry.name = found->d_name;
        const std::string path = JoinLocalPath(folder, entry.name);
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            KindFromDirent(*found, entry.isDirectory, entry.isRegular, entry.isLink);
            entry.targetMissing = entry.isLink;
            m_entries.push_back(std::move(entry));
            continue;
        }
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.isRegular = S_ISREG(info.st_mode);
        entry.isLink = S_ISLNK(info.st_mode);
        if (entry.isLink) {
            struct stat target {};
            if (stat(path.c_str(), &target) == 0) {
                entry.targetIsDirectory = S_ISDIR(target.st_mode);
                entry.targetIsFile = S_ISREG(target.st_mode);
                info = target;
            } else {
                entry.targetMissing = true;
            }
        }
        entry.size = static_cast<std::uint64_t>(info.st_size);
        entry.mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        m_entries.push_back(std::move(entry));
    }
    closedir(dir);
    return !m_entries.empty();
}

bool LocalFileFind::FindNextFile()
{
    if (m_nNext < m_entries.size()) ++m_nNext;
    return m_nNext < m_entries.size();
}

void LocalFileFind::Rewind() { m_nNext = 0; }

void LocalFileFind::Close()
{
    m_entries.clear();
    m_nNext = 0;
}

bool LocalFileFind::IsDots() const
{
    const std::string& name = Current().name;
    return name == "." || name == "..";
}

bool LocalFileFind::IsHidden() const { return Current().name.starts_with('.'); }
bool LocalFileFind::IsDirectory() const { return Current().isDirectory; }
bool LocalFileFind::IsRegularFile() const { return Current().isRegular; }
bool LocalFileFind::IsLinkToDirectory() const { return Current().isLink && Current().targetIsDirectory; }
bool LocalFileFind::IsLinkToFile() const { return Current().isLink && Current().targetIsFile; }
bool LocalFileFind::IsDanglingLink() const { return Current().isLink && Current().targetMissing; }
std::string LocalFileFind::GetFileName() const { return Current().name; }
std::string LocalFileFind::GetFilePath() const { return JoinLocalPath(m_strFolder, Current().name); }
std::uint64_t LocalFileFind::GetLength() const { return Current().size; }
std::int64_t LocalFileFind::GetLastWriteTime() const { return Current().mtime; }

// Before the first FindNextFile no entry is current; asking then is a caller's fault.
const LocalFileFind::Entry& LocalFileFind::Current() const { return m_entries.at(m_nNext - 1); }

std::string JoinLocalPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }
