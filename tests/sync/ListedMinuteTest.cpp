// A file written in the minute its server copy is listed with: a listing to the minute cannot
// tell an edit made later in that minute from the copy, the copy's MDTM time can. One MDTM
// for such a file only; on a server without MDTM, the file is sent, as the minute alone says.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/RecordingRelay.h"
#include "support/ScriptedFolderTree.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "sync/BackupFixture.h"
#include "sync/TimeZone.h"

namespace {

// The start of the minute an hour ago: a moment whose whole minute lies in the past.
std::int64_t MinuteAnHourAgo()
{
    const std::int64_t then = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    return then - then % 60;
}

std::size_t CountLines(const std::string& bytes, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = bytes.find(line + "\r\n"); at != std::string::npos; at = bytes.find(line + "\r\n", at + 1))
        if (at == 0 || bytes[at - 1] == '\n') ++count;
    return count;
}

std::vector<std::string> Press(DialogHarness& harness)
{
    harness.view.ClearRecords();
    const std::size_t before = harness.view.LogLines().size();
    harness.dialog.OnCommand(ids::kOk);
    const std::vector<std::string> all = harness.view.LogLines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ListedMinute, AFileOfTheCopysMinuteIsComparedAtSecondsByOneMdtm)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Vsftpd);
    if (!why.empty()) GTEST_SKIP() << why;
    FtpServerFixture server(FtpServerFixture::Kind::Vsftpd);
    const RecordingRelay wire(server.Port());
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const ScopedTimeZone inZone(zone);
        const std::string folder = std::string("pair-") + zone[0] + zone[1];
        const std::string minutePath = server.ServerPath(folder + "/minute.txt");
        const std::string oldPath = server.ServerPath(folder + "/old.txt");
        const std::int64_t minute = MinuteAnHourAgo();
        TempDir local;
        WriteFile(local / "minute.txt", "0123456789");
        WriteFile(local / "old.txt", "old");
        SetFileTime(local / "minute.txt", minute + 10);
        SetFileTime(local / "old.txt", minute - 7200);
        const auto enter = [&](DialogHarness& harness) {
            harness.EnterServer(wire.Address(), server.User(), server.Password(), true, kCodeMode);
            harness.EnterPair(0, local.Path(), server.ServerPath(folder));
        };
        DialogHarness harness;
        enter(harness);
        Press(harness);
        ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        // The copy written twenty seconds after the file, in the file's minute.
        server.SetModified(folder + "/minute.txt", static_cast<std::time_t>(minute + 30));

        const std::size_t sentBefore = wire.ClientBytes().size();
        const std::vector<std::string> unchanged = Press(harness);
        const std::string sent = wire.ClientBytes().substr(sentBefore);
        EXPECT_TRUE(Has(unchanged, "Skip " + minutePath));
        EXPECT_TRUE(Has(unchanged, "Skip " + oldPath));
        EXPECT_EQ(CountLines(sent, "MDTM " + minutePath), 1u) << sent;
        EXPECT_EQ(CountLines(sent, "MDTM " + oldPath), 0u) << "a file before the listed minute needs none";
        // (The connection's clock probe stores a file of its own.)
        EXPECT_EQ(sent.find(".minute.txt.~marovinde-"), std::string::npos) << sent;
        EXPECT_EQ(sent.find(".old.txt.~marovinde-"), std::string::npos) << sent;

        // A same-size edit after the copy was written, still in its minute: sent, and the dry
        // run says so as the real run does.
        WriteFile(local / "minute.txt", "abcdefghij");
        SetFileTime(local / "minute.txt", minute + 40);
        DialogHarness dryRun(nullptr, true);
        enter(dryRun);
        const std::vector<std::string> dryLines = Press(dryRun);
        const std::vector<std::string> edited = Press(harness);
        EXPECT_TRUE(Has(edited, "Copy " + minutePath));
        EXPECT_TRUE(Has(edited, "Skip " + oldPath));
        EXPECT_EQ(dryLines, edited);
        EXPECT_EQ(server.ReadFile(folder + "/minute.txt"), "abcdefghij");
    }
}

// A server that does not take MDTM: a file of the listed minute is sent as it always was,
// and MDTM is not asked again for the next such file.
TEST(ListedMinute, WithoutMdtmTheFileOfTheMinuteIsSent)
{
    // The folder tree lists UTC, which a server without MDTM cannot say: read as local time,
    // it is read right only in UTC.
    const ScopedTimeZone utc("UTC");
    ScriptedFtpServer server;
    ScriptedFolderTree tree{server, ScriptedFolderTree::Listing::AsStored};
    tree.RefuseMdtm();
    const std::int64_t minute = MinuteAnHourAgo();
    TempDir local;
    for (const char* name : {"a.txt", "b.txt"}) {
        WriteFile(local / name, "same");
        SetFileTime(local / name, minute + 10);
        tree.PutFile(std::string("/top/") + name, "same", minute + 30);
    }
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret", true, kCodeMode);
    harness.EnterPair(0, local.Path(), "/top");

    const std::vector<std::string> lines = Press(harness);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_TRUE(Has(lines, "Copy /top/a.txt"));
    EXPECT_TRUE(Has(lines, "Copy /top/b.txt"));
    std::size_t asked = 0;
    for (const std::string& command : server.Commands())
        if (command.starts_with("MDTM /top/")) ++asked;
    EXPECT_EQ(asked, 1u);
}

}  // namespace
