// Messages that leave the user knowing what to do: active mode refused by the server, and a
// linked folder that a backup passes over.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace {

const std::string kPassiveHint = "PASSIVE にチェックを入れて、もう一度実行してください。";

// vsftpd as a server behind which no active-mode connection is allowed: PORT and EPRT are
// refused.
TEST(MessagesTest, ActiveModeRefusedByTheServerSaysToTickPassiveAndPassiveThenWorks)
{
    // A non-empty text is the reason why this kind of server cannot run here and becomes the skip
    // message, so it has to be asked for before the fixture is built.
    const std::string unavailable = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Vsftpd);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const FtpServerFixture server(FtpServerFixture::Kind::Vsftpd, 0, FtpServerFixture::Names::AsSent,
                                  "port_enable=NO\n");
    const TempDir local;
    WriteFile(local / "a.txt", "a");
    // Both rounds use the same server and the same pair, with a dialog of their own, so the tick
    // at PASSIVE is the one setting that differs between refusal and success.
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        DialogHarness harness;
        harness.EnterServer(server.Address(), server.User(), server.Password(), passive);
        harness.EnterPair(0, local.Path(), server.ServerPath("backup"));
        harness.dialog.OnCommand(ids::kOk);
        if (passive) {
            EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{});
            EXPECT_TRUE(harness.dialog.m_bLastRunCompleted);
        } else {
            // Must stop the test on failure, as the next line takes the first box by index.
            ASSERT_EQ(harness.view.Infos().size(), 1u);
            const std::string& box = harness.view.Infos()[0];
            EXPECT_TRUE(box.starts_with("List Error " + server.ServerPath("backup") + "\n")) << box;
            EXPECT_NE(box.find(kPassiveHint), std::string::npos) << box;
        }
    }
}

TEST(MessagesTest, ALinkToAFolderIsPassedOverWithALogLineAndAHiddenOneSilently)
{
    const FtpServerFixture server;
    const TempDir local;
    const TempDir elsewhere;
    WriteFile(local / "real/in.txt", "in");
    WriteFile(elsewhere / "outside.txt", "outside the pair");
    // The two links point at the same folder outside the pair and differ in the leading dot alone,
    // so the dot decides whether a line is logged.
    std::filesystem::create_directory_symlink(elsewhere.Path(), local / "linked");
    std::filesystem::create_directory_symlink(elsewhere.Path(), local / ".hidden-link");
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), "/backup");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{});
    const std::vector<std::string> lines = harness.view.LogLines();
    const auto notFollowed = std::count_if(lines.begin(), lines.end(),
                                           [](const std::string& line) { return line.starts_with("Link Not Followed "); });
    // One match for two links means that the hidden one left no line; the search after it shows
    // that the line names the visible link by its full local path.
    EXPECT_EQ(notFollowed, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Link Not Followed " + (local / "linked")), lines.end());
    // The real folder beside the links is still copied, so passing over a link does not end the
    // walk.
    EXPECT_EQ(server.ReadFile("backup/real/in.txt"), "in");
    EXPECT_FALSE(server.Exists("backup/linked"));
}

}  // namespace
