// The kept versions from the command line, the program run as a process against a real
// server: --list-versions and --restore-versions round trip and change nothing on the server,
// and a mass change without a window is answered No.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
// Relative to the server's root on disk, so without a leading slash; the program's own output
// names the same folder as /backup/.marovinde-history.
constexpr char kHistory[] = "backup/.marovinde-history";

class KeptVersionsCommandsTest : public testing::Test {
protected:
    // The members are built before this body runs, so the server's password and the local folder's
    // path exist when the profile is written. The runs of a test share this profile through home.
    KeptVersionsCommandsTest()
    {
        WriteFile(home / "config/Marovinde.INI", ProfileText(server, server.Password(), local.Path(), "/backup"));
    }

    ProgramRun::Result Run(const std::vector<std::string>& arguments)
    {
        ProgramRun run(arguments, NoDisplayEnvironment(home));
        return run.Finish();
    }

    // Local files an hour old, so the next backup finds the server copies current.
    void AgeLocalFiles()
    {
        // Call this again after each round of WriteFile, since a file just written carries the
        // current time. Directories keep their times.
        for (const auto& entry : fs::recursive_directory_iterator(local.Path()))
            if (entry.is_regular_file()) SetFileTime(entry.path().string(), std::time(nullptr) - 3600);
    }

    // The kept runs on the server's disk.
    std::vector<std::string> Runs() const
    {
        std::vector<std::string> runs;
        // directory_iterator throws on a folder that does not exist, so a server with no history
        // yet gives an empty list here. The order of entries is unspecified, which is why runs[0]
        // is used only once the size is known to be 1.
        if (!server.Exists(kHistory)) return runs;
        for (const auto& entry : fs::directory_iterator(server.DiskPath(kHistory))) runs.push_back(entry.path().filename());
        return runs;
    }

    FtpServerFixture server;
    TempDir home;
    TempDir local;
};
}  // namespace

TEST_F(KeptVersionsCommandsTest, ListAndRestoreARunsCopiesIntoAnEmptyFolderAndLeaveTheServerAsItWas)
{
    WriteFile(local / "a.txt", "first a");
    WriteFile(local / "sub/b.txt", "first b");
    AgeLocalFiles();
    ASSERT_EQ(Run({"--backup"}).exitStatus, 0);
    // The new text has 16 bytes against 7, so the change shows in the size although ageing sets
    // the time back an hour. With the removed sub folder this gives the second backup one copy to
    // replace and one to delete.
    WriteFile(local / "a.txt", "second, longer a");
    fs::remove_all(local / "sub");
    AgeLocalFiles();
    ASSERT_EQ(Run({"--backup"}).exitStatus, 0);
    const std::vector<std::string> runs = Runs();
    // The first backup had no older copies to keep, so only the second leaves a run.
    ASSERT_EQ(runs.size(), 1u);
    const std::map<std::string, std::string> serverBefore = TreeOf(server.Root());

    const ProgramRun::Result listed = Run({"--list-versions"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_NE(listed.out.find("Pair 1: " + local.Path() + " -> /backup: 1 kept runs in /backup/.marovinde-history\n"),
              std::string::npos)
        << listed.out;
    // The replaced and the deleted copy both count: "first a" and "first b" are 7 bytes each, 14
    // together.
    EXPECT_NE(listed.out.find("\n  " + runs[0] + "  2 files  14 bytes\n"), std::string::npos) << listed.out;

    TempDir into;
    const ProgramRun::Result restored = Run({"--restore-versions", runs[0], "--into", into / "old"});
    EXPECT_EQ(restored.exitStatus, 0) << restored.err;
    EXPECT_EQ(ReadFile(into / "old/a.txt"), "first a");
    EXPECT_EQ(ReadFile(into / "old/sub/b.txt"), "first b");
    EXPECT_EQ(TreeOf(server.Root()), serverBefore) << "neither command changes the server";

    struct Refusal {
        const char* id;
        std::vector<std::string> arguments;
        int status;
        const char* said;
    };
    WriteFile(into / "full/mine.txt", "mine");
    // Status 2 goes with an unusable run name or target folder, status 1 with a well-formed run
    // name that no pair has kept.
    for (const Refusal& refusal : {
             Refusal{"into_a_folder_with_files", {"--restore-versions", runs[0], "--into", into / "full"}, 2, "not empty"},
             Refusal{"no_run_name", {"--restore-versions", "yesterday", "--into", into / "new"}, 2, "names no kept run"},
             Refusal{"no_such_run", {"--restore-versions", "2001-01-01T000000Z", "--into", into / "new"}, 1,
                     "no pair kept the run"},
             Refusal{"without_into", {"--restore-versions", runs[0]}, 2, "needs --into"},
         }) {
        SCOPED_TRACE(refusal.id);
        const ProgramRun::Result result = Run(refusal.arguments);
        EXPECT_EQ(result.exitStatus, refusal.status) << result.err;
        EXPECT_NE(result.err.find(refusal.said), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFile(into / "full/mine.txt"), "mine");
    EXPECT_FALSE(PathExists(into / "full/a.txt"));
    EXPECT_EQ(TreeOf(server.Root()), serverBefore);
}

TEST_F(KeptVersionsCommandsTest, AMassChangeWithoutAWindowIsAnsweredNoAndEndsWithStatusOne)
{
    for (int i = 0; i < 30; ++i) WriteFile(local / ("f" + std::to_string(i)), "plain " + std::to_string(i));
    AgeLocalFiles();
    ASSERT_EQ(Run({"--backup"}).exitStatus, 0);
    const std::map<std::string, std::string> before = TreeOf(server.DiskPath("backup"));
    // All 30 texts change, and in length too ("plain 0" is 7 bytes, "scrambled 0" is 11), so that
    // every file counts as replaced.
    for (int i = 0; i < 30; ++i) WriteFile(local / ("f" + std::to_string(i)), "scrambled " + std::to_string(i));
    AgeLocalFiles();

    const ProgramRun::Result result = Run({"--backup"});

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("30 個のうち 30 個を置き換えるか削除します"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("answered No"), std::string::npos) << result.err;
    // The tree takes in the history folder under backup, so a run kept before the answer would
    // show as well.
    EXPECT_EQ(TreeOf(server.DiskPath("backup")), before);
}
