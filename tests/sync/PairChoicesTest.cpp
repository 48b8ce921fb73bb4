// What a pair's options change in whole runs against real servers: the exclusions on both
// sides, the size scan, the end line, and hidden files with and without the box.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BackupFixture.h"

namespace {

namespace fs = std::filesystem;

// Every file under root by its path, with its content.
std::map<std::string, std::string> Files(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
    return files;
}

class PairChoicesTest : public BackupRunTest {
protected:
    // Restores the server folder into an empty local folder with the same options; the
    // restore's log lines (it empties the log first).
    std::vector<std::string> RestoreInto(const std::string& folder, const std::string& remote = "backup")
    {
        harness.EnterPair(0, folder, Server().ServerPath(remote));
        harness.dialog.OnCommand(ids::kRestore);
        return harness.view.LogLines();
    }
    PairOptions& Options() { return harness.dialog.m_options.pairs[0]; }
};

TEST_P(PairChoicesTest, ExcludedEntriesNeverReachTheServerAndItsOwnStayAndAreNotRestored)
{
    WriteFile(local / "a.txt", "a");
    WriteFile(local / "b.tmp", "bb");
    WriteFile(local / "keep.tmp", "keep");
    WriteFile(local / "node_modules/x.js", "xxxx");
    WriteFile(local / "写真/サムネイル/t.jpg", "ttttt");
    WriteFile(local / "写真/海.jpg", "umi");
    WriteFile(local / "cache/c", "cccccc");
    WriteFile(local / "sub/cache/d", "d");
    Server().PutFile("backup/old.tmp", "the server's own");
    Options().exclusions = {"*.tmp", "!keep.tmp", "node_modules/", "/cache/", "**/サムネイル/"};

    const std::vector<std::string> backup = Backup();

    EXPECT_EQ(backup.back(), "End of Backup (4 excluded)");
    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{});
    // The scan counted what the walk examined, not what it left out.
    EXPECT_EQ(harness.dialog.m_nTotalBytes.load(), 1 + 4 + 3 + 1);
    EXPECT_EQ(harness.dialog.m_nCheckedBytes, 1 + 4 + 3 + 1);
    EXPECT_EQ(Files(Server().DiskPath("backup")).size(), 5u);  // four sent, and old.tmp
    EXPECT_EQ(Server().ReadFile("backup/old.tmp"), "the server's own");

    TempDir restored;
    const std::vector<std::string> restore = RestoreInto(restored.Path());
    EXPECT_EQ(restore.back(), "End of Restor (1 excluded)");
    EXPECT_EQ(Files(restored.Path()), (std::map<std::string, std::string>{
                                          {"a.txt", "a"}, {"keep.tmp", "keep"}, {"写真/海.jpg", "umi"}, {"sub/cache/d", "d"}}));
}

TEST_P(PairChoicesTest, HiddenFilesWithTheBoxTickedRoundTrip)
{
    WriteFile(local / ".bashrc", "alias");
    WriteFile(local / ".ssh/id_ed25519", "key");
    WriteFile(local / ".config/app/settings", "s");
    WriteFile(local / "plain.txt", "p");
    Options().includeHidden = true;

    const std::vector<std::string> backup = Backup();
    EXPECT_EQ(backup.back(), "End of Backup");
    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{});

    TempDir restored;
    RestoreInto(restored.Path());
    EXPECT_EQ(Files(restored.Path()), Files(local.Path()));
    // Unchanged: the next backup sends nothing again.
    AgeLocalFiles();
    const std::vector<std::string> again = Backup();
    EXPECT_EQ(Starting(again, "Copy "), std::vector<std::string>{});
}

TEST_P(PairChoicesTest, WithoutTheBoxHiddenFilesStayLocalAndHiddenServerEntriesGo)
{
    WriteFile(local / ".bashrc", "alias");
    WriteFile(local / "plain.txt", "p");
    Server().PutFile("backup/.stale", "left by another program");

    Backup();

    EXPECT_EQ(Files(Server().DiskPath("backup")), (std::map<std::string, std::string>{{"plain.txt", "p"}}));
}

INSTANTIATE_TEST_SUITE_P(Runs, PairChoicesTest,
                         testing::Combine(testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                                                          FtpServerFixture::Kind::ProFtpd),
                                          testing::Values(kCodeMode, kUtf8Mode)),
                         BackupRunName);

}  // namespace
