// A dry run says what the backup that follows it does, line for line, and leaves the server
// as it was, byte for byte: on a tree holding every kind of step, against real servers, in
// two zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "sync/TimeZone.h"

namespace fs = std::filesystem;

namespace {

struct WalkRecord {
    std::vector<std::string> lines;
    std::vector<std::string> boxes;
};

// A server, and whether it gives its local time (UTC+9) in its listings and in MDTM.
struct ServerChoice {
    FtpServerFixture::Kind kind;
    bool tokyoTimes;
    const char* name;
};

using DryRunParam = std::tuple<ServerChoice, const char*, bool>;

class DryRunWalkTest : public testing::TestWithParam<DryRunParam> {
protected:
    void SetUp() override
    {
        const ServerChoice server = std::get<0>(GetParam());
        const std::string why = FtpServerFixture::Unavailable(server.kind);
        if (!why.empty()) GTEST_SKIP() << why;
        m_pServer = server.tokyoTimes
                        ? std::make_unique<FtpServerFixture>(server.kind, FtpServerFixture::Times::TokyoLocalTime)
                        : std::make_unique<FtpServerFixture>(server.kind);
    }

    WalkRecord Backup(bool dryRun)
    {
        DialogHarness harness(nullptr, dryRun);
        harness.EnterServer(m_pServer->Address(), m_pServer->User(), m_pServer->Password());
        harness.EnterPair(0, local.Path(), m_pServer->ServerPath("backup"));
        harness.dialog.OnCommand(ids::kOk);
        return {harness.view.LogLines(), harness.view.Infos()};
    }

    std::string Shown(const std::string& relative) const { return m_pServer->ServerPath("backup/" + relative); }
    std::string ServerDisk() const { return m_pServer->DiskPath("backup"); }

    TempDir local;

private:
    std::unique_ptr<FtpServerFixture> m_pServer;
};

TEST_P(DryRunWalkTest, LogsTheLinesOfTheBackupThatFollowsAndChangesNothing)
{
    const ScopedTimeZone zone(std::get<1>(GetParam()));
    const bool nameError = std::get<2>(GetParam());
    for (const char* name : {"same.txt", "changed.txt", "fileThenFolder", "folderThenFile/inner.txt", "stale.txt",
                             "olddir/deep/x.txt", "kept/k.txt", ".hidden"})
        WriteFile(local / name, std::string("first ") + name);
    // An hour back: a listing to the minute covers only files written before its minute.
    const long long anHourAgo = static_cast<long long>(std::time(nullptr)) - 3600;
    for (const auto& entry : fs::recursive_directory_iterator(local.Path()))
        if (entry.is_regular_file()) SetFileTime(entry.path().string(), anHourAgo);
    const WalkRecord first = Backup(false);
    ASSERT_TRUE(first.boxes.empty()) << first.boxes.front();

    // Every kind of step: changed, of the other kind both ways, gone locally (a file and a
    // tree), new (a file and folders the server lacks), hidden; and a name the server is
    // not to hold, which ends the pair where the walk meets it.
    WriteFile(local / "changed.txt", "second, and longer");
    fs::remove(local / "fileThenFolder");
    WriteFile(local / "fileThenFolder/now.txt", "in a folder");
    fs::remove_all(local / "folderThenFile");
    WriteFile(local / "folderThenFile", "a file now");
    fs::remove(local / "stale.txt");
    fs::remove_all(local / "olddir");
    WriteFile(local / "new.txt", "new");
    WriteFile(local / "newdir/deeper/n.txt", "new and deep");
    WriteFile(local / ".hidden2", "hidden");
    if (nameError) WriteFile(local / "kept/back\\slash", "no server keeps this name apart");
    const std::map<std::string, std::string> before = TreeOf(ServerDisk());

    const WalkRecord dry = Backup(true);
    EXPECT_EQ(TreeOf(ServerDisk()), before);
    const WalkRecord real = Backup(false);

    EXPECT_EQ(dry.lines, real.lines);
    EXPECT_EQ(dry.boxes, real.boxes);
    if (nameError) {
        ASSERT_EQ(real.boxes.size(), 1u);
        EXPECT_TRUE(real.boxes[0].starts_with("Name Error ")) << real.boxes[0];
        return;
    }
    EXPECT_TRUE(real.boxes.empty()) << real.boxes.front();
    for (const std::string& line :
         {"Skip " + Shown("same.txt"), "Copy " + Shown("changed.txt"), "Remove " + Shown("fileThenFolder"),
          "CreateDirectory " + Shown("fileThenFolder"), "Copy " + Shown("fileThenFolder/now.txt"),
          "RemoveDir " + Shown("folderThenFile"), "Copy " + Shown("folderThenFile"), "Remove " + Shown("stale.txt"),
          "RemoveDir " + Shown("olddir"), "Copy " + Shown("new.txt"), "CreateDirectory " + Shown("newdir"),
          "CheckDir " + Shown("newdir/deeper"), "Copy " + Shown("newdir/deeper/n.txt"), "Skip " + Shown("kept/k.txt")})
        EXPECT_NE(std::find(real.lines.begin(), real.lines.end(), line), real.lines.end()) << line;
    for (const std::string& line : real.lines) EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Servers, DryRunWalkTest,
                         testing::Combine(testing::Values(ServerChoice{FtpServerFixture::Kind::Vsftpd, false, "vsftpd"},
                                                          ServerChoice{FtpServerFixture::Kind::Vsftpd, true,
                                                                       "vsftpdTokyoTimes"},
                                                          ServerChoice{FtpServerFixture::Kind::Pyftpdlib, false,
                                                                       "pyftpdlib"}),
                                          testing::Values("Asia/Tokyo", "UTC"), testing::Bool()),
                         [](const testing::TestParamInfo<DryRunParam>& info) {
                             const std::string zone = std::get<1>(info.param) == std::string("UTC") ? "Utc" : "Tokyo";
                             return std::string(std::get<0>(info.param).name) + "_" + zone +
                                    (std::get<2>(info.param) ? "_NameError" : "");
                         });
}  // namespace
