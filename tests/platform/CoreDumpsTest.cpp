#include "platform/CoreDumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/TempDir.h"

namespace {

// In a child, so the test program itself keeps its settings: the child turns dumps off,
// reports what it sees, then crashes; it must leave no core behind.
TEST(CoreDumps, AreOffAndACrashLeavesNoCore)
{
    TempDir folder;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(folder.Path().c_str()) != 0) _exit(10);
        DisableCoreDumps();
        rlimit core {};
        if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) _exit(11);
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(12);
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child's checks failed with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_FALSE(PathExists(folder / "core"));
}

}  // namespace
