#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exclusive locks that keep two runs of this user apart, each lock named by a text (a
// profile, a server folder). A lock is an flock on a file of its own in a folder of the
// user's own, so the system lets it go with the process: a run that was killed never leaves
// one behind. The locks are held until the object is destroyed.
class RunLocks {
public:
    enum class Take {
        Held,    // this object holds it now (or held it already)
        Busy,    // another run holds it
        Failed,  // the lock file cannot be had; Why() says why
    };

    // folder: where the lock files are kept, made with mode 0700 when missing.
    explicit RunLocks(std::string folder);
    ~RunLocks();
    RunLocks(const RunLocks&) = delete;
    RunLocks& operator=(const RunLocks&) = delete;

    Take TakeLock(std::string_view name);
    const std::string& Why() const { return m_strWhy; }

    // The folder every run of this user shares: under the configuration folder, which the
    // window, the timer's runs and a shell's all find in the same place (a runtime folder is
    // not set up for every one of them).
    static std::string UserFolder();

private:
    std::string m_strFolder;
    std::vector<std::string> m_heldNames;
    std::vector<int> m_fds;
    std::string m_strWhy;
};
