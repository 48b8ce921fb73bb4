/*
 * Presses Restore on a dialog filled in through its controls and checks what the run leaves on
 * disk, in the log, in the message boxes and on the server. OnCommand returns when the run is
 * over, so the checks follow it directly. The round trip makes its own data with a backup first
 * and repeats for each server kind and name mode. Tests that need a refused login, a download to
 * interrupt or the exact list of commands use a scripted server instead of a real one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <ostream>
#include <string>
#include <vector>

#include "support/ScriptedFtpServer.h"
#include "sync/RestoreFixture.h"

using namespace restore_test;

namespace {

int CountLogLines(const ScriptedView& view, const std::string& prefix)
{
    const std::vector<std::string> lines = view.LogLines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// The Restore command from the window's side: settings typed into the controls, the
// command pressed, a real server behind it.
class RestoreJob : public testing::Test {
protected:
    void EnterServer(int kanji = 0) { harness.EnterServer(server.Address(), server.User(), server.Password(), true, kanji); }
    int Count(const std::string& prefix) const { return CountLogLines(harness.view, prefix); }

    // Members are built in this order and destroyed in reverse, so the time zone is set before the
    // server and the harness exist and is put back after both are gone. The dialog reference needs
    // harness declared before it.
    ScopedTimeZone zone{"Asia/Tokyo"};
    FtpServerFixture server;
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    TempDir disk;
};

// One name mode of the round trip: kanji is the value entered in the settings, and id ends the
// test's name.
struct RoundTripCase {
    const char* id;
    int kanji;
    bool serverHoldsTheLocalNames;  // the server's disk holds the local tree byte for byte
    std::map<std::string, std::string> beyondCodePage932;  // names only this mode can hold
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.id; }

// Only the UTF8 row can compare the server's disk with the local tree directly. The other two
// prove their names by the way back alone.
const RoundTripCase kRoundTrips[] = {
    {"CODE", 0, false, {}},
    {"SJIS", 1, false, {}},
    {"UTF8", 2, true,
     {{"café.txt", "crème"}, {"smile😀/한국어 100%.txt", "emoji and hangul"}, {"中文简体/¥.bin", EveryByte(3000)}}},
};

// Backed up by the Backup button, deleted, brought back by the Restore button, against each
// kind of server.
class RestoreRoundTrip
    : public testing::TestWithParam<std::tuple<FtpServerFixture::Kind, RoundTripCase>> {
protected:
    void SetUp() override
    {
        // The kind is tested before a server of it is made. A skip in SetUp keeps the test body
        // from running, so Server() is not called while m_pServer is still null.
        const std::string why = FtpServerFixture::Unavailable(std::get<0>(GetParam()));
        if (!why.empty()) GTEST_SKIP() << why;
        m_pServer = std::make_unique<FtpServerFixture>(std::get<0>(GetParam()));
    }
    const RoundTripCase& Case() const { return std::get<1>(GetParam()); }
    FtpServerFixture& Server() { return *m_pServer; }
    int Count(const std::string& prefix) const { return CountLogLines(harness.view, prefix); }

    ScopedTimeZone zone{"Asia/Tokyo"};
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    TempDir disk;

private:
    std::unique_ptr<FtpServerFixture> m_pServer;
};

TEST_P(RestoreRoundTrip, BringsBackWhatWasBackedUp)
{
    const std::string local = disk / "ホーム";
    WriteFile(local + "/報告書.txt", "年次報告");
    WriteFile(local + "/ソース/表示 ①.cpp", "int main() {}\n");
    WriteFile(local + "/ソース/深い/データ.bin", EveryByte(50000));
    WriteFile(local + "/50%.txt", "half");
    // An empty file and, next, an empty folder: neither has content to transfer, yet both must
    // come back.
    WriteFile(local + "/empty.txt", "");
    MakeDirs(local + "/空フォルダ");
    for (const auto& [name, content] : Case().beyondCodePage932) WriteFile(local + "/" + name, content);
    // Taken before the backup, so that it also shows if the backup itself altered the local tree's
    // copy on its way out and back.
    const std::map<std::string, std::string> original = NamesAndBytes(local);
    harness.EnterServer(Server().Address(), Server().User(), Server().Password(), true, Case().kanji);
    harness.EnterPair(0, local, Server().ServerPath("バックアップ"));

    dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    ASSERT_EQ(harness.view.LogLines().back(), "End of Backup");
    if (Case().serverHoldsTheLocalNames) {
        EXPECT_EQ(NamesAndBytes(Server().DiskPath("バックアップ")), original);
    }
    // Without this the files would still be in place, and the comparison after the restore would
    // pass even if nothing had been brought back.
    ASSERT_TRUE(dialog.DeleteLocalTree(local));
    // Taken after the backup and compared after the restore, which must leave the server as it
    // found it.
    const DiskTree serverBefore = Snapshot(Server().Root());

    dialog.OnCommand(ids::kRestore);

    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_TRUE(harness.view.Questions().empty());
    EXPECT_EQ(NamesAndBytes(local), original);
    EXPECT_EQ(Snapshot(Server().Root()), serverBefore);
    const std::vector<std::string> lines = harness.view.LogLines();
    // Had the backup's lines been kept, the first line would be one of those.
    EXPECT_EQ(lines.front(), "CheckDir " + local) << "the log starts afresh";
    EXPECT_EQ(lines.back(), "End of Restor");
    // The five files written above by name, plus the mode's own: 5 for CODE and SJIS, 5 + 3 = 8
    // for UTF8. The empty folder adds no Copy line, and the backup's Copy lines are no longer in
    // the log.
    EXPECT_EQ(Count("Copy "), 5 + static_cast<int>(Case().beyondCodePage932.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, RestoreRoundTrip,
                         testing::Combine(AllFtpServerKinds(), testing::ValuesIn(kRoundTrips)),
                         [](const auto& info) {
                             return FtpServerKindName({std::get<0>(info.param), info.index}) + "_" +
                                    std::get<1>(info.param).id;
                         });

// The order of the pairs matters: the first brings 3000 + 500 = 3500 bytes and the second none, so
// any figure left at the end would come from the first pair or from before the run.
TEST_F(RestoreJob, EachPairStartsItsCountersAndFiguresAfresh)
{
    server.PutFile("one/a.bin", std::string(3000, 'a'));
    server.PutFile("one/b.bin", std::string(500, 'b'));
    server.MakeDir("two");
    EnterServer();
    harness.EnterPair(0, disk / "one", server.ServerPath("one"));
    harness.EnterPair(1, disk / "two", server.ServerPath("two"));
    // A value that is not zero, so the zeros expected below can only come from a reset and not
    // from counters nobody touched.
    dialog.m_nCheckedBytes = 77;
    dialog.m_nTransferredBytes = 77;

    dialog.OnCommand(ids::kRestore);

    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(ReadFile(disk / "one/a.bin"), std::string(3000, 'a'));
    // The second pair's server folder is empty: nothing of the first pair's remains.
    EXPECT_EQ(dialog.m_nTotalBytes.load(), 0);
    EXPECT_EQ(dialog.m_nCheckedBytes, 0);
    EXPECT_EQ(dialog.m_nTransferredBytes, 0);
    // With nothing to transfer the fields are blank; a "0" would fail here.
    for (int field : {ids::kTotal, ids::kChecked, ids::kRemain, ids::kSpeed})
        EXPECT_EQ(harness.view.GetText(field), "") << field;
}

// The second pair is in order and its server folder has a file, so its missing local folder shows
// that the error ended the whole run and not just the first pair. The log has no CheckDir line
// because the first pair stops before its walk.
TEST_F(RestoreJob, AServerFolderWithoutAServerFormIsNamedAndEndsTheRun)
{
    server.PutFile("two/a.txt", "a");
    EnterServer();
    harness.EnterPair(0, disk / "one", "/絵文字😀");
    harness.EnterPair(1, disk / "two", server.ServerPath("two"));

    dialog.OnCommand(ids::kRestore);

    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{"Name Error /絵文字😀"});
    EXPECT_FALSE(PathExists(disk / "one"));
    EXPECT_FALSE(PathExists(disk / "two"));
    EXPECT_EQ(harness.view.LogLines(), std::vector<std::string>{"End of Restor"});
}

TEST(RestoreJobLogin, ARefusedLoginIsShownAndEndsTheRun)
{
    ScriptedFtpServer server;
    DialogHarness harness;
    TempDir disk;
    harness.EnterServer(server.Address(), "user", "wrong password");
    harness.EnterPair(0, disk / "one", "/one");
    // Pair 1 is left empty, so the run would have to step over a gap to reach this one. A second
    // USER command would show that it did.
    harness.EnterPair(2, disk / "three", "/three");

    harness.dialog.OnCommand(ids::kRestore);

    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{"530 Login incorrect."});
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER user"), 1) << "the later pair is not attempted";
    EXPECT_EQ(harness.view.LogLines(), std::vector<std::string>{"End of Restor"});
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
}

// Exit during the first pair's download: that pair ends well, the next one still logs in but
// its walk does nothing, and the run closes as usual. That holds as well for a next pair whose
// server folder has no server form: the job shows nothing of its own, as its walk would not
// have run.
class RestoreJobStop : public testing::TestWithParam<const char*> {};

// The parameter is the second pair's server folder. Both values must give the same result, so the
// one without a server form may not raise its "Name Error" box here.
TEST_P(RestoreJobStop, ExitDuringADownloadEndsThisPairWellAndTheNextDoesNothing)
{
    ScopedTimeZone zone("Asia/Tokyo");
    ScriptedFtpServer server;
    // The size listed, 1048576, is the 1 << 20 bytes asked for in the next line; the two have to
    // change together.
    server.SetListing("-rw-r--r-- 1 owner group 1048576 May 06  2020 big.bin\r\n");
    server.SetFile("//big.bin", EveryByte(1 << 20));
    DialogHarness harness;
    TempDir disk;
    harness.EnterServer(server.Address(), "user", "secret");
    harness.EnterPair(0, disk / "one", "/one");
    harness.EnterPair(1, disk / "two", GetParam());
    const std::string big = disk / "one/big.bin";
    // Exit is pressed once the newest log line announces this file's copy, which places it after
    // the download was begun and before anything later was logged. The empty check comes first
    // because back() needs at least one line.
    harness.view.PressWhen(
        [&] { return !harness.view.LogLines().empty() && harness.view.LogLines().back() == "Copy " + big; },
        ids::kCancel);

    harness.dialog.OnCommand(ids::kRestore);

    EXPECT_TRUE(harness.view.Infos().empty());
    const std::vector<std::string> lines = harness.view.LogLines();
    // Must stop the test here: with fewer than two lines, size() - 2 would wrap round to a huge
    // index.
    ASSERT_GE(lines.size(), 2u);
    // Being next to last, this line also shows that the second pair logged nothing before the run
    // closed.
    EXPECT_EQ(lines[lines.size() - 2], "Abort Remove " + big);
    EXPECT_EQ(lines.back(), "End of Restor");
    // Looks at the folder's whole content, so a partly written file under another name would be
    // found too.
    EXPECT_EQ(restore_test::ListingOrder(disk / "one"), std::vector<std::string>{}) << "no file, no temporary copy";
    EXPECT_FALSE(PathExists(disk / "two"));
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
    EXPECT_EQ(harness.view.EndResult(), std::nullopt) << "the dialog stays open";

    const std::vector<std::string> commands = server.Commands();
    // The inner search finds the first login and the outer one starts just behind it. With USER at
    // positions 0 and 9, it would begin at 1 and stop at 9.
    const auto secondLogin = std::find(std::find(commands.begin(), commands.end(), "USER user") + 1, commands.end(),
                                       "USER user");
    ASSERT_NE(secondLogin, commands.end()) << "the second pair logs in";
    // The range starts with the login itself, hence USER among the allowed verbs. A CWD, LIST or
    // RETR from here on would mean that the second pair's walk had begun.
    for (auto it = secondLogin; it != commands.end(); ++it) {
        const std::string verb = it->substr(0, it->find(' '));
        EXPECT_TRUE(verb == "USER" || verb == "PASS" || verb == "TYPE" || verb == "QUIT") << *it;
    }
}

INSTANTIATE_TEST_SUITE_P(NextPairs, RestoreJobStop, testing::Values("/two", "/絵文字😀"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names cannot hold slashes or emoji, so they are chosen by
                             // position: index 0 is "/two" and 1 the other. A new value needs a
                             // name of its own here.
                             return info.index == 0 ? std::string("AnOrdinaryServerFolder")
                                                    : std::string("AServerFolderWithNoServerForm");
                         });

}  // namespace
