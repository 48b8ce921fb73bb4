#include "platform/LocalFileFind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {
// The kind readdir reports, for an entry that lstat cannot examine (a folder that may be
// read but not searched): the entry is still listed, so that a walk does not take it for gone.
void KindFromDirent(unsigned char type, bool& isDirectory, bool& isRegular, bool& isLink)
{
    isDirectory = type == DT_DIR;
    // Some file systems report DT_UNKNOWN, and counting it as regular keeps such an entry from
    // having no kind at all.
    isRegular = type == DT_REG || type == DT_UNKNOWN;
    isLink = type == DT_LNK;
}
}  // namespace

bool LocalFileFind::FindFile(const std::string& folder)
{
    // Drops an earlier listing first, so a failed opendir leaves neither entries nor a current
    // one.
    Close();
    m_strFolder = folder;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    // A listing that breaks off is no listing: a walk would take the entries it never saw
    // for deleted ones.
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells the two apart.
        errno = 0;
        const dirent* found = readdir(dir);
        if (found == nullptr) {
            if (errno != 0) m_names.Clear();
            break;
        }
        std::string record(1, static_cast<char>(found->d_type));
        record.append(found->d_name);
        record += '\0';
        m_names.Add(record);
    }
    closedir(dir);
    m_bHasNext = ExamineNext();
    return m_bHasNext;
}

bool LocalFileFind::ExamineNext()
{
    while (m_nNextBlock < m_names.BlockCount()) {
        const std::string_view block = m_names.Block(m_nNextBlock);
        if (m_nNextName >= block.size()) {
            ++m_nNextBlock;
            m_nNextName = 0;
            continue;
        }
        const auto type = static_cast<unsigned char>(block[m_nNextName]);
        const char* name = block.data() + m_nNextName + 1;
        m_nNextName += std::strlen(name) + 2;
        Entry entry;
        entry.name = name;
        const std::string path = JoinLocalPath(m_strFolder, entry.name);
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            KindFromDirent(type, entry.isDirectory, entry.isRegular, entry.isLink);
            entry.targetMissing = entry.isLink;
            m_next = std::move(entry);
            return true;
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
        entry.mtimeNs = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
        m_next = std::move(entry);
        return true;
    }
    return false;
}

bool LocalFileFind::FindNextFile()
{
    if (m_bHasNext) {
        // m_next has to be moved out before ExamineNext fills it again. Past the end nothing
        // moves: the last entry stays current and the result stays false.
        m_current = std::move(m_next);
        m_bHasCurrent = true;
        m_bHasNext = ExamineNext();
    }
    return m_bHasNext;
}

void LocalFileFind::Rewind()
{
    // The names are kept but each entry is examined anew, so a second pass can show other sizes or
    // lack entries gone since; names added to the folder after FindFile do not appear.
    m_nNextBlock = 0;
    m_nNextName = 0;
    m_bHasCurrent = false;
    m_bHasNext = ExamineNext();
}

void LocalFileFind::Close()
{
    m_names.Clear();
    m_nNextBlock = 0;
    m_nNextName = 0;
    m_bHasCurrent = false;
    m_bHasNext = false;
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
std::uint32_t LocalFileFind::GetLastWriteNanoseconds() const { return Current().mtimeNs; }

// Before the first FindNextFile no entry is current; asking then is a caller's fault.
const LocalFileFind::Entry& LocalFileFind::Current() const
{
    if (!m_bHasCurrent) throw std::out_of_range("LocalFileFind: no current entry");
    return m_current;
}

std::string JoinLocalPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }
