/*
 * Makes throwaway folders for tests and writes, reads, dates and compares files in them. The
 * constructor creates a uniquely named folder and the destructor takes it away again, so a test's
 * paths stay valid as long as its object lives. The free functions hold no state and take plain
 * paths; TreeOf builds on ReadFile. Failed setup or reads throw, while cleanup ignores errors,
 * since a destructor must not throw.
 */
#include "TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative gives way to /tmp. mkdtemp overwrites the six X's
    // in place, so the string must be writable.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/marovinde-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_strPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only folders behind; give the owner write access back first.
    for (auto it = fs::recursive_directory_iterator(m_strPath, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Access is added before the increment that enters the folder. Symlinks are left out
        // because the change would reach their target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The walk yields entries below the root, not the root itself.
    fs::permissions(m_strPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_strPath, ignored);
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void WriteFile(const std::string& path, const std::string& content)
{
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PathExists(const std::string& path)
{
    // lstat makes a dangling link count as existing.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void SetFileTime(const std::string& path, long long seconds)
{
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

long long FileTime(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
    return info.st_mtim.tv_sec;
}

std::map<std::string, std::string> TreeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[relative] = "<dir>";
        } else {
            tree[relative] = ReadFile(entry.path().string()) + " @" +
                             std::to_string(entry.last_write_time().time_since_epoch().count());
        }
    }
    return tree;
}
