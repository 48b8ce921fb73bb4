// Backups in "UTF8" mode onto real servers: the server's disk holds the local names' bytes.
#include <map>
#include <string>
#include <vector>

#include "support/RecordingRelay.h"
#include "sync/BackupFixture.h"
#include "sync/RestoreFixture.h"

namespace {

using restore_test::EveryByte;
using restore_test::NamesAndBytes;

// A tree entry with exactly this text as its content becomes a folder, so no test file can hold
// that text.
constexpr char kFolder[] = "<folder>";

// The map hands out its keys in byte order, where a prefix sorts first: "ｱｲｳ" is made before
// "ｱｲｳ/Ünïcödé", and that before the file inside it.
void MakeTree(const std::string& root, const std::map<std::string, std::string>& tree)
{
    for (const auto& [relative, content] : tree) {
        if (content == kFolder) {
            MakeDirs(root + "/" + relative);
        } else {
            WriteFile(root + "/" + relative, content);
        }
    }
}

using Utf8BackupTest = BackupRunTest;

TEST_P(Utf8BackupTest, EveryNameLiesOnTheServerDiskAsItIsAndASecondRunOnlySkips)
{
    // Fourteen entries, five of them folders, which leaves the nine files that the Copy and Skip
    // counts below expect. Adding a file here means raising both counts.
    const std::map<std::string, std::string> tree = {
        {"café.txt", "crème"},
        {"résumé files", kFolder},
        {"résumé files/notes 1.txt", "notes"},
        {"smile😀.txt", "emoji"},
        {"한국어", kFolder},
        {"한국어/파일.txt", "korean"},
        {"中文简体.txt", "chinese"},
        {"ソフト 100%.txt", "a code page 932 form, a space and a percent sign"},
        {"a%20b.txt", "looks like an escape"},
        {"¥100.txt", "yen"},
        {"ｱｲｳ", kFolder},
        {"ｱｲｳ/Ünïcödé", kFolder},
        {"ｱｲｳ/Ünïcödé/deep.bin", EveryByte(40000)},
        {"empty", kFolder},
    };
    MakeTree(local.Path(), tree);
    AgeLocalFiles();

    const std::vector<std::string> first = Backup("été/バックアップ");
    // The streamed front() is evaluated only when the expectation fails, that is, when there is a
    // box to show.
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    // Whole maps are compared, so a missing name, an extra one or a single changed byte on the
    // server's disk fails the test.
    EXPECT_EQ(NamesAndBytes(Server().DiskPath("été/バックアップ")), NamesAndBytes(local.Path()));
    EXPECT_EQ(Starting(first, "Copy ").size(), 9u);
    // The log shows the names as they are.
    EXPECT_EQ(first.front(), "CheckDir " + Shown("été/バックアップ"));
    EXPECT_TRUE(Has(first, "Copy " + Shown("été/バックアップ/smile😀.txt")));
    EXPECT_TRUE(Has(first, "CreateDirectory " + Shown("été/バックアップ/ｱｲｳ/Ünïcödé")));
    EXPECT_TRUE(Has(first, "Copy " + Shown("été/バックアップ/ｱｲｳ/Ünïcödé/deep.bin")));

    const std::vector<std::string> second = Backup("été/バックアップ");
    EXPECT_TRUE(harness.view.Infos().empty());
    // A Copy or CreateDirectory line here would mean that a name did not match its local one when
    // the server's listing was read back.
    for (const std::string& line : second)
        EXPECT_TRUE(line.starts_with("CheckDir ") || line.starts_with("Skip ") || line == "End of Backup") << line;
    EXPECT_EQ(Starting(second, "Skip ").size(), 9u);
    EXPECT_TRUE(Has(second, "Skip " + Shown("été/バックアップ/한국어/파일.txt")));
}

TEST_P(Utf8BackupTest, NamesAServerIsNotToHoldStopTheRun)
{
    struct Refused {
        const char* id;
        std::string name;
    };
    // Each hex escape ends at the dot, which is no hex digit. The byte E9 opens a three-byte UTF-8
    // sequence, and the dot after it cannot continue one, so that name is not valid UTF-8.
    const Refused cases[] = {
        {"backslash", "back\\slash.txt"},  // a folder separator to some servers
        {"tab", "tab\there.txt"},
        {"line_feed", "line\nfeed.txt"},
        {"delete", "del\x7F.txt"},
        {"not_utf8", "latin1 caf\xE9.txt"},
    };
    // The cases share one harness and one server, so each works in a folder named after its id and
    // points pair 0 at it.
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string folder = local / c.id;
        WriteFile(folder + "/" + c.name, "refused");
        harness.EnterPair(0, folder, Server().ServerPath(c.id));
        // Boxes add up over the cases, so each case checks for exactly one more than before.
        const std::size_t boxesBefore = harness.view.Infos().size();

        const std::vector<std::string> lines = Press(ids::kOk);

        // Asserted, because back() on the next line needs a box to exist.
        ASSERT_EQ(harness.view.Infos().size(), boxesBefore + 1);
        EXPECT_EQ(harness.view.Infos().back(), "Name Error " + folder + "/" + c.name);
        // The run got as far as making the folder; only the refused file is absent from it.
        EXPECT_TRUE(Server().Exists(c.id));
        EXPECT_FALSE(Server().Exists(std::string(c.id) + "/" + c.name));
        EXPECT_TRUE(Starting(lines, "Copy ").empty());
        EXPECT_EQ(lines.back(), "End of Backup");
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Utf8BackupTest,
                         testing::Combine(testing::Values(FtpServerFixture::Kind::Pyftpdlib,
                                                          FtpServerFixture::Kind::Vsftpd,
                                                          FtpServerFixture::Kind::ProFtpd),
                                          testing::Values(kUtf8Mode)),
                         BackupRunName);

// vsftpd with utf8_filesystem offers UTF8 in its FEAT and accepts OPTS UTF8 ON; the backup
// asks for it after the login, the server says yes, and the names go as the local bytes.
TEST(Utf8OnAServerThatOffersIt, TheServerAcceptsUtf8NamesAndItsDiskHoldsTheLocalBytes)
{
    // This plain TEST does its own check for the server program; an empty reason means it can run.
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Vsftpd);
    if (!why.empty()) GTEST_SKIP() << why;
    const FtpServerFixture server(FtpServerFixture::Kind::Vsftpd, 0, FtpServerFixture::Names::AsSent,
                                  "utf8_filesystem=YES\n");
    // The dialog is given the relay's address instead of the server's, so the relay records the
    // bytes of both directions.
    const RecordingRelay wire(server.Port());
    TempDir local;
    WriteFile(local / "smile😀 café.txt", "emoji");
    DialogHarness harness;
    harness.EnterServer(wire.Address(), server.User(), server.Password(), true, kUtf8Mode);
    harness.EnterPair(0, local.Path(), server.ServerPath("été"));

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
    const std::string sent = wire.ClientBytes();
    const std::string answered = wire.ServerBytes();
    const std::size_t login = sent.find("PASS " + server.Password() + "\r\n");
    const std::size_t ask = sent.find("OPTS UTF8 ON\r\n");
    // Asserted first, because npos is the largest value and would let both order checks below pass
    // without the command. A missing PASS or FEAT gives npos on the left side and fails them.
    ASSERT_NE(ask, std::string::npos) << sent;
    EXPECT_LT(login, ask) << sent;
    EXPECT_LT(sent.find("FEAT\r\n"), ask) << sent;
    // Feature lines in a FEAT reply start with a space; the line ends on both sides make this
    // match a whole line.
    EXPECT_NE(answered.find("\r\n UTF8\r\n"), std::string::npos) << answered;
    EXPECT_NE(answered.find("\r\n200 Always in UTF8 mode.\r\n"), std::string::npos) << answered;
    EXPECT_NE(sent.find("MKD " + server.ServerPath("été") + "\r\n"), std::string::npos) << sent;
    EXPECT_EQ(NamesAndBytes(server.DiskPath("été")), (std::map<std::string, std::string>{{"smile😀 café.txt", "emoji"}}));
}

}  // namespace
