// Copies of the program's own that a server will not delete never block a backup: against a
// login that may store but not delete, the clock probe's file is left once and remembered for
// that server (no more probes there), and the removal pass passes over it with one log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "platform/TemporaryName.h"

namespace {

std::vector<std::string> OurCopies(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (IsTemporaryName(entry.path().filename().string())) names.push_back(entry.path().filename());
    return names;
}

TEST(Leftovers, ALoginThatMayNotDeleteKeepsAtMostOneProbeFileAndEveryBackupSucceeds)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Pyftpdlib);
    if (!why.empty()) GTEST_SKIP() << why;
    const FtpServerFixture server(FtpServerFixture::Refuses::Delete);
    server.PutFile("pair/a.txt", "an older alpha");  // a listed time, worth a probe
    TempDir local;
    WriteFile(local / "a.txt", "alpha");
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), "/pair");

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        harness.dialog.m_edtLog.SetWindowText("");
        harness.dialog.OnCommand(ids::kOk);

        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_TRUE(harness.dialog.m_bLastRunCompleted);
        const std::vector<std::string> copies = OurCopies(server.Root() + "/pair");
        ASSERT_EQ(copies.size(), 1u) << "the first run's probe, and no other";
        const std::vector<std::string> lines = harness.view.LogLines();
        const long passedOver = std::count(lines.begin(), lines.end(),
                                           "Not Removed (the server will not delete it) /pair/" + copies[0]);
        EXPECT_EQ(passedOver, run == 1 ? 0 : 1) << "listed from the second run on";
    }
    EXPECT_EQ(server.ReadFile("pair/a.txt"), "alpha");
}

}  // namespace
