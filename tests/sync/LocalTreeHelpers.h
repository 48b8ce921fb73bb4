#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Local folders for the tests of the local tree operations and the restore walk.
namespace local_tree_test {

inline constexpr uid_t kNobody = 65534;

inline void Chmod(const std::string& path, mode_t mode)
{
    if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

inline void Symlink(const std::string& target, const std::string& link)
{
    if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

// The names of a folder in the order the file system lists them, which is the order the
// walks meet them.
inline std::vector<std::string> ListingOrder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Whether a process of this test can run as a user whom permission bits bind: any user but
// root, or root that may become nobody.
inline bool CanRunUnprivileged()
{
    if (geteuid() != 0) return true;
    const pid_t child = fork();
    if (child == 0) _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs body in a child process that permission bits bind (as root it first gives folder to
// nobody and becomes nobody). body returns the problems it found, empty when none; they are
// the child's error output and its exit code is the verdict.
inline void ExpectUnprivileged(const std::string& folder, const std::function<std::string()>& body)
{
    EXPECT_EXIT(
        {
            if (geteuid() == 0 &&
                (chown(folder.c_str(), kNobody, kNobody) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(2);
            const std::string problems = body();
            std::fputs(problems.c_str(), stderr);
            _exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace local_tree_test
