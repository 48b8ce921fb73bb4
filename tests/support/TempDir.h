#pragma once

#include <map>
#include <string>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& relative) const { return m_strPath + "/" + relative; }

private:
    std::string m_strPath;
};

// Small file helpers for fixtures: parents are created as needed.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
bool PathExists(const std::string& path);  // without following a final link
// Sets a file's modification (and access) time, seconds since 1970 UTC.
void SetFileTime(const std::string& path, long long seconds);
long long FileTime(const std::string& path);
// Every entry under root by its relative path: "<dir>" for a folder, else the content and
// the modification time to the nanosecond, so two trees compare byte for byte.
std::map<std::string, std::string> TreeOf(const std::string& root);
