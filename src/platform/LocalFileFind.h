#pragma once

#include <cstdint>
#include <string>

#include "platform/TextBlocks.h"

// A listing of every entry of one local folder, "." and ".." included, in the file system's
// order. FindFile reads the whole folder's names at once and is false when nothing can be
// listed (the folder is missing or unreadable); each FindNextFile makes the next entry current
// and is false when that entry is the last. An entry is examined (its kind, size and time)
// just before it becomes current, so a folder of a hundred thousand entries is held as its
// names alone. Kinds are read without following links: a link is reported as a link, and
// what it points at is told apart by IsLinkToDirectory / IsLinkToFile. An entry that vanishes
// between the listing and its examination is left out.
class LocalFileFind {
public:
    bool FindFile(const std::string& folder);
    bool FindNextFile();
    // Starts the listing again before its first entry, so one reading of a folder can be
    // looked through twice.
    void Rewind();
    void Close();

    bool IsDots() const;
    bool IsHidden() const;           // the name begins with "."
    bool IsDirectory() const;        // a real folder, not a link to one
    // A regular file, not a link to one; also an entry that cannot be examined but is listed
    // as no folder, no link and no special file, so that whoever backs it up meets the failure.
    bool IsRegularFile() const;
    bool IsLinkToDirectory() const;  // a symbolic link whose target is a folder
    bool IsLinkToFile() const;       // a symbolic link whose target is a regular file
    bool IsDanglingLink() const;     // a symbolic link whose target cannot be examined
    std::string GetFileName() const;
    std::string GetFilePath() const;  // folder + "/" + name
    // Size and modification time of the file, or of a linked entry's target; of the link
    // itself when its target cannot be examined.
    std::uint64_t GetLength() const;
    std::int64_t GetLastWriteTime() const;  // seconds since 1970-01-01 00:00 UTC
    std::uint32_t GetLastWriteNanoseconds() const;  // within that second

private:
    struct Entry {
        std::string name;
        bool isDirectory = false;
        bool isRegular = false;
        bool isLink = false;
        bool targetIsDirectory = false;
        bool targetIsFile = false;
        bool targetMissing = false;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        std::uint32_t mtimeNs = 0;
    };
    const Entry& Current() const;
    // Examines the listed entries from m_nNextName on into m_next, passing over vanished ones;
    // false when none is left.
    bool ExamineNext();

    std::string m_strFolder;
    // Every listed name in order, each as the kind byte readdir gave, the name and a NUL.
    TextBlocks m_names;
    std::size_t m_nNextBlock = 0;  // where the first name not yet examined starts
    std::size_t m_nNextName = 0;
    Entry m_current;
    Entry m_next;
    bool m_bHasCurrent = false;
    bool m_bHasNext = false;
};

// "folder/name": the join every walk uses for a local path.
std::string JoinLocalPath(const std::string& folder, const std::string& name);
