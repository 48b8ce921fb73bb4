// Backups of real trees onto real servers, driven through the Backup button.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <filesystem>
#include <set>

#include "ftp/FtpFileFind.h"
#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"
#include "support/SpecialFiles.h"
#include "sync/BackupFixture.h"
#include "sync/ServerLogin.h"

namespace {

std::string Repeated(std::size_t count) { return std::string(count, 'b'); }

// Names of a server folder on its disk, as raw bytes.
std::set<std::string> DiskNames(const std::string& folder)
{
    std::set<std::string> names;
    // One level deep and read straight from the disk, past the FTP server, so names are seen as
    // they are stored. The set makes the order in which the system lists entries irrelevant.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A minute's last second, two days ago: listed with a time of day, normalised to itself.
std::time_t TwoDaysAgoAtSecond59()
{
    const std::time_t t = std::time(nullptr) - 2 * 86400;
    // Rounds down to the minute and adds 59: 1000000 % 60 is 40, so it gives 999960 + 59 =
    // 1000019. One second more falls in the next minute, which the size-and-time test uses.
    return t - t % 60 + 59;
}

using BackupWalkTest = BackupRunTest;

TEST_P(BackupWalkTest, FirstRunMakesTheMissingFolderAndTheSecondOnlySkips)
{
    WriteFile(local / "a.txt", "alpha");
    WriteFile(local / "sub/b.txt", "beta");
    WriteFile(local / "sub/deeper/c.txt", "gamma");
    MakeDirs(local / "empty");
    // Must come after the last WriteFile, which would date its file to now again; a file dated in
    // the minute of its upload could be copied in the second run.
    AgeLocalFiles();

    const std::vector<std::string> first = Backup("backup/deep/here");
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(Server().ReadFile("backup/deep/here/a.txt"), "alpha");
    EXPECT_EQ(Server().ReadFile("backup/deep/here/sub/b.txt"), "beta");
    EXPECT_EQ(Server().ReadFile("backup/deep/here/sub/deeper/c.txt"), "gamma");
    EXPECT_TRUE(Server().Exists("backup/deep/here/empty"));
    ASSERT_FALSE(first.empty());
    // The missing folder and its parents are made without a line of their own.
    EXPECT_EQ(first.front(), "CheckDir " + Shown("backup/deep/here"));
    // Sorted because the order in which a local folder yields its entries is not fixed. The target
    // folder itself is absent from the expected lines.
    std::vector<std::string> created = Starting(first, "CreateDirectory ");
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<std::string>{"CreateDirectory " + Shown("backup/deep/here/empty"),
                                                 "CreateDirectory " + Shown("backup/deep/here/sub"),
                                                 "CreateDirectory " + Shown("backup/deep/here/sub/deeper")}));
    EXPECT_EQ(Starting(first, "Copy ").size(), 3u);
    EXPECT_EQ(first.back(), "End of Backup");
    // 5 + 4 + 5 bytes for alpha, beta and gamma; the empty folder adds nothing.
    EXPECT_EQ(harness.dialog.m_nCheckedBytes, 14);

    const std::vector<std::string> second = Backup("backup/deep/here");
    EXPECT_TRUE(harness.view.Infos().empty());
    for (const std::string& line : second)
        EXPECT_TRUE(line.starts_with("CheckDir ") || line.starts_with("Skip ") || line == "End of Backup") << line;
    EXPECT_EQ(Starting(second, "CheckDir ").size(), 4u);
    std::vector<std::string> skipped = Starting(second, "Skip ");
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"Skip " + Shown("backup/deep/here/a.txt"),
                                                 "Skip " + Shown("backup/deep/here/sub/b.txt"),
                                                 "Skip " + Shown("backup/deep/here/sub/deeper/c.txt")}));
    // 14 again, not 28: the count starts over with each run.
    EXPECT_EQ(harness.dialog.m_nCheckedBytes, 14) << "skipped files count as examined";
}

// Four server files share the content abc and the time t, and each local file tries another
// combination. Same size and time is skipped; t + 1 is copied for its time; four bytes against
// three is copied though an hour older; two bytes against three is copied though the times agree.
TEST_P(BackupWalkTest, FilesAreKeptOnlyWhenTheSizeMatchesAndTheServerCopyIsNotOlder)
{
    const std::time_t t = TwoDaysAgoAtSecond59();
    for (const char* name : {"same.txt", "newer.txt", "bigger.txt", "sametime.txt"}) {
        Server().PutFile(std::string("backup/") + name, "abc");
        Server().SetModified(std::string("backup/") + name, t);
    }
    WriteFile(local / "same.txt", "xyz");
    SetFileTime(local / "same.txt", t);
    WriteFile(local / "newer.txt", "xyz");
    SetFileTime(local / "newer.txt", t + 1);
    WriteFile(local / "bigger.txt", "abcd");
    SetFileTime(local / "bigger.txt", t - 3600);
    WriteFile(local / "sametime.txt", "ab");
    SetFileTime(local / "sametime.txt", t);

    const std::vector<std::string> lines = Backup();
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(Starting(lines, "Skip "), (std::vector<std::string>{"Skip " + Shown("backup/same.txt")}));
    EXPECT_TRUE(Has(lines, "Copy " + Shown("backup/newer.txt")));
    EXPECT_TRUE(Has(lines, "Copy " + Shown("backup/bigger.txt")));
    EXPECT_TRUE(Has(lines, "Copy " + Shown("backup/sametime.txt")));
    // The local file holds xyz, equally long, so abc here proves that nothing was sent: the choice
    // goes by size and time, not by content.
    EXPECT_EQ(Server().ReadFile("backup/same.txt"), "abc");
    EXPECT_EQ(Server().ReadFile("backup/newer.txt"), "xyz");
    EXPECT_EQ(Server().ReadFile("backup/bigger.txt"), "abcd");
    EXPECT_EQ(Server().ReadFile("backup/sametime.txt"), "ab");
}

// A local folder f meets a server file f, and a local file g meets a server folder g with a nested
// file: each must be cleared before its replacement goes up. The three old entries have no local
// counterpart and fall to the removal pass, which works from the end of the listing.
TEST_P(BackupWalkTest, WrongKindsAreReplacedAndLeftoversRemovedLastListedFirst)
{
    Server().PutFile("backup/f", "was a file");
    Server().PutFile("backup/g/x", "1");
    Server().PutFile("backup/g/y/z", "2");
    Server().PutFile("backup/old1", "3");
    Server().PutFile("backup/old2", "4");
    Server().PutFile("backup/olddir/q", "5");
    Server().PutFile("backup/keep.txt", "keep");
    WriteFile(local / "f/inner.txt", "inner");
    WriteFile(local / "g", "now a file");
    WriteFile(local / "keep.txt", "keep");

    // The server's own order of the leftovers.
    std::vector<std::string> leftovers;
    {
        // Servers list in orders of their own, so the test asks this one beforehand instead of
        // assuming an order. The inner block ends the finder and the login before the backup
        // starts.
        ServerLogin login(Server());
        ASSERT_TRUE(login->SetCurrentDirectory(Server().ServerPath("backup")));
        CFtpFileFind finder(*login);
        bool more = finder.FindFile();
        while (more) {
            // Each call loads one entry and returns whether another follows, so the name is read
            // after the call, also when it returned false; otherwise the last entry would be lost.
            more = finder.FindNextFile();
            const std::string name = finder.GetFileName();
            if (name.starts_with("old")) leftovers.push_back(name);
        }
    }
    ASSERT_EQ(leftovers.size(), 3u);

    const std::vector<std::string> lines = Backup();
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(Server().ReadFile("backup/f/inner.txt"), "inner");
    EXPECT_EQ(Server().ReadFile("backup/g"), "now a file");
    // keep.txt is freshly written on both sides, so Copy and Skip are both acceptable; the test
    // checks the result, not the log line.
    EXPECT_EQ(Server().ReadFile("backup/keep.txt"), "keep");
    EXPECT_EQ(DiskNames(Server().DiskPath("backup")), (std::set<std::string>{"f", "g", "keep.txt"}));

    const std::ptrdiff_t removeFile = IndexOf(lines, "Remove " + Shown("backup/f"));
    // IndexOf gives -1 for a missing line, and -1 + 1 = 0 would then be compared as a real
    // position, so the test must stop here.
    ASSERT_GE(removeFile, 0);
    EXPECT_EQ(IndexOf(lines, "CreateDirectory " + Shown("backup/f")), removeFile + 1);
    EXPECT_EQ(IndexOf(lines, "CheckDir " + Shown("backup/f")), removeFile + 2);
    const std::ptrdiff_t removeDir = IndexOf(lines, "RemoveDir " + Shown("backup/g"));
    ASSERT_GE(removeDir, 0);
    // Directly adjacent: taking down g with x and y/z inside logs a single RemoveDir line.
    EXPECT_EQ(IndexOf(lines, "Copy " + Shown("backup/g")), removeDir + 1);

    std::vector<std::string> expected;
    // If the server lists old1, old2, olddir, this expects RemoveDir for olddir, then Remove for
    // old2 and old1.
    for (auto it = leftovers.rbegin(); it != leftovers.rend(); ++it)
        expected.push_back((*it == "olddir" ? "RemoveDir " : "Remove ") + Shown("backup/" + *it));
    std::vector<std::string> removals;
    // Takes any line that names an old entry, whatever its verb, so an extra line for olddir/q
    // would break the comparison too.
    for (const std::string& line : lines)
        if (line.find("/old") != std::string::npos) removals.push_back(line);
    EXPECT_EQ(removals, expected);
}

// The names are picked for their bytes: ソ and 表 end in 0x5C, the backslash, in code page 932, ｱｲｳ
// takes one byte a character, and the space and % need escapes in the CODE form.
TEST_P(BackupWalkTest, JapaneseNamesLieOnTheServerDiskInTheModesForm)
{
    WriteFile(local / "ソフト.txt", "so");
    WriteFile(local / "漢字/表.txt", "hyo");
    WriteFile(local / "ｱｲｳ.txt", "kana");
    WriteFile(local / "a b%c.txt", "space");
    AgeLocalFiles();

    const std::vector<std::string> lines = Backup("日本");
    EXPECT_TRUE(harness.view.Infos().empty());
    struct ServerForms {
        std::string folder;           // 日本
        std::string kanjiFolder;      // 漢字
        std::set<std::string> names;  // what 日本 holds
        std::string inKanjiFolder;    // 表.txt
    };
    // CODE writes each code page 932 byte of a Japanese character as % and two lower-case hex
    // digits: ソ is 83 5C, hence %83%5c. The space becomes %20 and % itself %25. SJIS puts the same
    // bytes down raw, and UTF8 keeps the text as it is.
    const ServerForms forms =
        IsCodeMode()   ? ServerForms{"%93%fa%96%7b", "%8a%bf%8e%9a",
                                     {"%83%5c%83%74%83%67.txt", "%8a%bf%8e%9a", "%b1%b2%b3.txt", "a%20b%25c.txt"},
                                     "%95%5c.txt"}
        : IsUtf8Mode() ? ServerForms{"日本", "漢字", {"ソフト.txt", "漢字", "ｱｲｳ.txt", "a b%c.txt"}, "表.txt"}
                       : ServerForms{"\x93\xFA\x96\x7B", "\x8A\xBF\x8E\x9A",
                                     {"\x83\x5C\x83\x74\x83\x67.txt", "\x8A\xBF\x8E\x9A", "\xB1\xB2\xB3.txt", "a b%c.txt"},
                                     "\x95\x5C.txt"};
    EXPECT_EQ(DiskNames(Server().DiskPath(forms.folder)), forms.names);
    EXPECT_EQ(DiskNames(Server().DiskPath(forms.folder + "/" + forms.kanjiFolder)),
              (std::set<std::string>{forms.inKanjiFolder}));
    EXPECT_EQ(Server().ReadFile(forms.folder + "/" + forms.kanjiFolder + "/" + forms.inKanjiFolder), "hyo");
    // The log shows the names as the user knows them.
    EXPECT_TRUE(Has(lines, "Copy " + Shown("日本/ソフト.txt")));
    EXPECT_TRUE(Has(lines, "CheckDir " + Shown("日本/漢字")));
    EXPECT_TRUE(Has(lines, "Copy " + Shown("日本/ｱｲｳ.txt")));

    // Read back through the listing, every name finds its server copy again.
    const std::vector<std::string> second = Backup("日本");
    // Four files in two folders. The prefix Remove, without a trailing space, matches RemoveDir
    // lines as well.
    EXPECT_EQ(Starting(second, "Skip ").size(), 4u);
    EXPECT_TRUE(Starting(second, "Copy ").empty());
    EXPECT_TRUE(Starting(second, "Remove").empty());
}

TEST_P(BackupWalkTest, NameNotInEncodedFormBesideItsEncodedTwinLeavesTheBackupInPlace)
{
    if (!IsCodeMode()) GTEST_SKIP() << "only the CODE form has two server names for one local name";
    // Left by a backup in SJIS mode: "a b" as it is, beside the CODE form of the same name.
    // Both rows decode to "a b" and are addressed by the one re-encoded path a%20b. The
    // same for "c d", where the local side now has a folder.
    const std::time_t old = TwoDaysAgoAtSecond59() - 86400;
    for (const char* name : {"a b", "a%20b", "c d", "c%20d"}) {
        Server().PutFile(std::string("backup/") + name, "stale");
        Server().SetModified(std::string("backup/") + name, old);
    }
    // fresh is as long as stale, five bytes, so the size gives no reason to copy; the old server
    // date does.
    WriteFile(local / "a b", "fresh");
    WriteFile(local / "c d/inner", "inner");

    // Run one replaces the stale copies; run two checks that a remaining unencoded row does not
    // lead to the loss of the fresh ones.
    for (int run = 1; run <= 2; ++run) {
        const std::vector<std::string> lines = Backup();
        EXPECT_TRUE(harness.view.Infos().empty()) << "run " << run << ": " << (harness.view.Infos().empty() ? "" : harness.view.Infos().back());
        ASSERT_TRUE(Server().Exists("backup/a%20b")) << "run " << run;
        EXPECT_EQ(Server().ReadFile("backup/a%20b"), "fresh") << "run " << run;
        ASSERT_TRUE(Server().Exists("backup/c%20d/inner")) << "run " << run;
        EXPECT_EQ(Server().ReadFile("backup/c%20d/inner"), "inner") << "run " << run;
        // Removal of the row "a b" would go to the path a%20b and delete the file just stored.
        EXPECT_FALSE(Has(lines, "Remove " + Shown("backup/a b"))) << "run " << run;
    }
}

// Local entries are treated by kind: hidden and special ones count as absent, reserved names are
// ignored on both sides, a link to a file is sent as its content, a link to a folder is reported
// but not entered, and a dangling link is passed over without a line.
TEST_P(BackupWalkTest, HiddenReservedLinkedAndSpecialEntries)
{
    TempDir elsewhere;
    WriteFile(elsewhere / "target.txt", "linked content");
    // The link targets live outside the backed-up folder, so inner.txt could reach the server
    // solely by way of ldir.
    WriteFile(elsewhere / "folder/inner.txt", "never");
    WriteFile(local / "plain.txt", "plain");
    WriteFile(local / ".hidden", "local hidden");
    WriteFile(local / ".hdir/x", "x");
    WriteFile(local / "con", "local con");
    WriteFile(local / "CLOCK$", "clock");
    ASSERT_EQ(symlink((elsewhere / "target.txt").c_str(), (local / "lfile").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "folder").c_str(), (local / "ldir").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "missing").c_str(), (local / "dangling").c_str()), 0);
    // A device is sent without end, a named pipe blocks or sends nothing, a socket cannot be
    // opened: none of them is backed up, and the server's namesake goes like a hidden one's.
    ASSERT_EQ(symlink("/dev/zero", (local / "zero").c_str()), 0);
    MakeFifo(local / "pipe");
    MakeSocketEntry(local / "socket");
    Server().PutFile("backup/.hidden", "server hidden");
    Server().PutFile("backup/con", "server con");
    Server().PutFile("backup/pipe", "server pipe");

    const std::vector<std::string> lines = Backup();
    // front() on an empty list would be undefined, but googletest evaluates the message just when
    // the check fails, that is, when there is a box.
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    // A hidden local entry is not there for the backup: its server namesake goes. A reserved
    // name is on neither side: the server's con stays as it was.
    EXPECT_EQ(DiskNames(Server().DiskPath("backup")), (std::set<std::string>{"plain.txt", "lfile", "con"}));
    EXPECT_EQ(Server().ReadFile("backup/lfile"), "linked content") << "a link to a file is backed up as its content";
    EXPECT_EQ(Server().ReadFile("backup/con"), "server con");
    EXPECT_TRUE(Has(lines, "Remove " + Shown("backup/.hidden")));
    EXPECT_TRUE(Has(lines, "Remove " + Shown("backup/pipe")));
    EXPECT_TRUE(Has(lines, "Link Not Followed " + (local / "ldir"))) << "a linked folder is said to be passed over";
    for (const std::string& line : lines) {
        // This line names ldir rightly; the checks below hold for the rest of the log.
        if (line.starts_with("Link Not Followed ")) continue;
        EXPECT_NE(line, "Copy " + Shown("backup/zero"));
        EXPECT_NE(line, "Copy " + Shown("backup/pipe"));
        EXPECT_NE(line, "Copy " + Shown("backup/socket"));
        EXPECT_EQ(line.find("ldir"), std::string::npos) << line;
        EXPECT_EQ(line.find("dangling"), std::string::npos) << line;
        EXPECT_EQ(line.find("CLOCK$"), std::string::npos) << line;
        EXPECT_EQ(line.find(".hdir"), std::string::npos) << line;
    }
}

TEST_P(BackupWalkTest, ATemporaryUploadLeftByAKilledRunGoesWithTheFolderNextBackup)
{
    const std::string leftover = NewTemporaryName("a.txt");
    Server().PutFile("backup/" + leftover, "cut sh");
    Server().PutFile("backup/sub/" + NewTemporaryName("b.txt"), "cut");
    WriteFile(local / "a.txt", "alpha");
    WriteFile(local / "sub/b.txt", "beta");

    const std::vector<std::string> lines = Backup();

    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_TRUE(Has(lines, "Remove " + Shown("backup/" + leftover)));
    // The exact sets cover two things: the old leftovers are gone at both levels, and no temporary
    // name from this run's own uploads remains.
    EXPECT_EQ(DiskNames(Server().DiskPath("backup")), (std::set<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(DiskNames(Server().DiskPath("backup/sub")), (std::set<std::string>{"b.txt"}));
}

// An empty pair folder is often a drive that is not mounted: before its server copy goes,
// the user is asked; No leaves the pair as it is and the run goes on with the next pair.
TEST_P(BackupWalkTest, AnEmptyPairFolderAsksBeforeItsServerCopyGoes)
{
    // serverCopyKept counts only together with serverHoldsEntries; with an empty server folder
    // nothing can be kept.
    struct Case {
        const char* id;
        std::function<void(const TempDir&)> makeLocal;
        bool serverHoldsEntries;
        std::vector<bool> answers;  // empty: no question
        bool serverCopyKept;
    };
    const Case cases[] = {
        {"NoKeepsTheServerCopy", [](const TempDir&) {}, true, {false}, true},
        {"YesEmptiesTheServerFolder", [](const TempDir&) {}, true, {true}, false},
        {"HiddenAndSpecialEntriesCountForNothing",
         [](const TempDir& d) {
             WriteFile(d / ".hidden", "h");
             MakeFifo(d / "pipe");
         },
         true, {false}, true},
        {"AnEmptyServerFolderAsksNothing", [](const TempDir&) {}, false, {}, true},
        {"AnEmptySubFolderAsksNothing", [](const TempDir& d) { MakeDirs(d / "sub"); }, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir tree;
        c.makeLocal(tree);
        // The server lives through the whole loop, so each case gets folders of its own and sees
        // nothing of the one before.
        const std::string folder = std::string("pair-") + c.id;
        Server().MakeDir(folder);
        if (c.serverHoldsEntries) {
            Server().PutFile(folder + "/a.txt", "alpha");
            Server().PutFile(folder + "/sub/b.txt", "beta");
        }
        TempDir secondLocal;
        WriteFile(secondLocal / "two.txt", "2");
        harness.EnterPair(0, tree.Path(), Server().ServerPath(folder));
        harness.EnterPair(1, secondLocal.Path(), Server().ServerPath(folder + "-second"));
        harness.view.ClearRecords();
        for (const bool answer : c.answers) harness.view.AnswerQuestions({answer});

        Press(ids::kOk);

        if (c.answers.empty()) {
            EXPECT_TRUE(harness.view.Questions().empty());
        } else {
            EXPECT_EQ(harness.view.Questions(),
                      (std::vector<std::string>{"ローカルフォルダ " + tree.Path() + " は空です。サーバーフォルダ " +
                                                Shown(folder) + " の中身をすべて削除しますか？"}));
        }
        EXPECT_TRUE(harness.view.Infos().empty());
        EXPECT_EQ(Server().Exists(folder + "/a.txt"), c.serverHoldsEntries && c.serverCopyKept);
        EXPECT_EQ(Server().Exists(folder + "/sub/b.txt"), c.serverHoldsEntries && c.serverCopyKept);
        EXPECT_TRUE(Server().Exists(folder + "-second/two.txt")) << "the run goes on with the next pair";
    }
}

// A server that reads names as UTF-8 and replaces every other byte (pyftpdlib as shipped)
// turns "ソ.txt" and "表.txt" (0x83 0x5C, 0x95 0x5C in code page 932) into one name, so in
// "SJIS" mode one would overwrite the other. The probe before the first such name shows it:
// the folder's listing lacks the probe's name as sent, and the pair stops with a box saying
// why before anything is stored.
TEST(BackupOnAServerThatDoesNotKeepNames, StopsAtTheFirstNameNotKeptAsSent)
{
    // This is a plain TEST without the fixture's SetUp, so it has to check for the server itself.
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Pyftpdlib);
    if (!why.empty()) GTEST_SKIP() << why;
    // Both modes send the same two local names to the same kind of server; the encoding alone
    // makes the difference. Server, dialog and folders are built anew for each mode.
    for (const int mode : {kSjisMode, kCodeMode}) {
        SCOPED_TRACE(mode == kSjisMode ? "SJIS" : "CODE");
        FtpServerFixture server(FtpServerFixture::Kind::Pyftpdlib, 0, FtpServerFixture::Names::AsUtf8);
        DialogHarness harness;
        TempDir local;
        WriteFile(local / "ソ.txt", "so");
        WriteFile(local / "表.txt", "hyou");
        TempDir second;
        WriteFile(second / "two.txt", "2");
        harness.EnterServer(server.Address(), server.User(), server.Password(), true, mode);
        harness.EnterPair(0, local.Path(), "/backup");
        harness.EnterPair(1, second.Path(), "/second");

        harness.dialog.OnCommand(ids::kOk);

        if (mode == kSjisMode) {
            ASSERT_EQ(harness.view.Infos().size(), 1u);
            const std::string box = harness.view.Infos()[0];
            // Either name may come first, as the local folder has no fixed order. The line break
            // after the name separates it from the explanation checked next.
            EXPECT_TRUE(box.starts_with("Name Error /backup/ソ.txt\n") || box.starts_with("Name Error /backup/表.txt\n"))
                << box;
            EXPECT_NE(box.find("名前の形式"), std::string::npos) << box;
            EXPECT_TRUE(DiskNames(server.DiskPath("backup")).empty()) << "nothing stored, and the probe is gone";
            EXPECT_FALSE(server.Exists("second")) << "the run stops";
        } else {
            // Encoded names are plain ASCII: every server keeps them.
            EXPECT_TRUE(harness.view.Infos().empty());
            // 83 5C and 95 5C differ in their first byte, and written as %83%5c and %95%5c they
            // remain two names.
            EXPECT_EQ(server.ReadFile("backup/%83%5c.txt"), "so");
            EXPECT_EQ(server.ReadFile("backup/%95%5c.txt"), "hyou");
            EXPECT_TRUE(server.Exists("second/two.txt"));
        }
    }
}

TEST_P(BackupWalkTest, ExitDuringAnUploadStopsTheRun)
{
    WriteFile(local / "big.bin", Repeated(40 * 16384));
    Server().PutFile("backup/big.bin", "the previous backup");
    Server().PutFile("backup/stale.txt", "would go in the removal pass");
    TempDir secondLocal;
    WriteFile(secondLocal / "two.txt", "2");
    // Backup() fills in the first pair alone, so the second, index 1, is entered beforehand.
    harness.EnterPair(1, secondLocal.Path(), Server().ServerPath("second"));
    const std::string copyLine = "Copy " + Shown("backup/big.bin");
    // The condition holds while the Copy line is the newest in the log, which puts the press
    // inside the upload. It captures by reference, so copyLine must outlive the run; the empty
    // check guards back().
    harness.view.PressWhen(
        [&] {
            const std::vector<std::string> log = harness.view.LogLines();
            return !log.empty() && log.back() == copyLine;
        },
        ids::kCancel);

    const std::vector<std::string> lines = Backup();
    EXPECT_TRUE(harness.view.Infos().empty());
    // The upload goes to a temporary name and is renamed at the end, so an interrupted one does
    // not touch big.bin.
    EXPECT_EQ(Server().ReadFile("backup/big.bin"), "the previous backup") << "the previous copy stays as it was";
    EXPECT_EQ(DiskNames(Server().DiskPath("backup")), (std::set<std::string>{"big.bin", "stale.txt"}))
        << "the partial copy is removed";
    EXPECT_TRUE(Server().Exists("backup/stale.txt")) << "no removal pass after a stop";
    EXPECT_FALSE(Server().Exists("second")) << "the next pair's walk does nothing";
    // Abort Remove marks the removal of the partial file. It does not start with Remove, so the
    // next check still holds.
    EXPECT_EQ(Starting(lines, "Abort Remove ").size(), 1u);
    EXPECT_TRUE(Starting(lines, "Remove ").empty());
    EXPECT_FALSE(Has(lines, "CheckDir " + Shown("second")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "End of Backup");
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
    EXPECT_FALSE(harness.view.EndResult().has_value()) << "the dialog stays open";

    // The same button has two effects: during a run it requests a stop, when idle it closes the
    // dialog.
    harness.dialog.OnCommand(ids::kCancel);
    EXPECT_EQ(harness.view.EndResult(), ids::kCancel);
}

TEST_P(BackupWalkTest, ServerFolderThatCannotBeMade)
{
    // A file as the parent means the folder can be neither entered nor made, whichever steps are
    // tried. CheckDir is logged before the attempt, so it appears in the log even so.
    Server().PutFile("blocker", "a file where a folder is wanted");
    WriteFile(local / "a.txt", "a");
    const std::vector<std::string> lines = Backup("blocker/sub");
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"CWD Error " + Shown("blocker/sub")}));
    EXPECT_EQ(lines, (std::vector<std::string>{"CheckDir " + Shown("blocker/sub"), "End of Backup"}));
}

TEST_P(BackupWalkTest, LocalFolderThatCannotBeListedLeavesTheServerCopyAlone)
{
    Server().PutFile("backup/precious", "p");
    harness.EnterPair(0, local / "missing", Server().ServerPath("backup"));
    const std::vector<std::string> lines = Press(ids::kOk);
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"FindFile Error " + local / "missing"}));
    // Had the missing folder passed for an empty one, precious would count as a leftover.
    EXPECT_TRUE(Server().Exists("backup/precious"));
    EXPECT_EQ(lines, (std::vector<std::string>{"CheckDir " + Shown("backup"), "End of Backup"}));
}

// A name with no code page 932 form, or one whose server form would hold a lone 0x5C ("\"
// and "¥" both become it, and the listing passes such a name over, so it would be sent again
// at every run and never restored), or a control character (the folder's listing would fail).
TEST_P(BackupWalkTest, LocalNameWithoutAUsableServerFormStopsTheRun)
{
    // An emoji has no code page 932 form; a name from a Latin-1 archive is no UTF-8; "¥" is a
    // character of its own in UTF-8.
    const std::vector<std::string> names =
        IsUtf8Mode() ? std::vector<std::string>{"caf\xE9.txt", "a\\b.txt", "dir\\name", "line\nbreak.txt"}
                     : std::vector<std::string>{"smile😀.txt", "a\\b.txt", "yen¥.txt", "dir\\name", "line\nbreak.txt"};
    // The lists differ because 😀 and ¥ are valid in UTF-8, while the lone byte E9 is not.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir tree;
        // One name is made as a folder, since folder names need a server form just as file names
        // do.
        if (name == "dir\\name") {
            MakeDirs(tree / ("sub/" + name));
        } else {
            WriteFile(tree / ("sub/" + name), "no usable server form");
        }
        TempDir secondLocal;
        WriteFile(secondLocal / "two.txt", "2");
        harness.EnterPair(0, tree.Path(), Server().ServerPath("backup"));
        harness.EnterPair(1, secondLocal.Path(), Server().ServerPath("second"));
        harness.view.ClearRecords();

        const std::vector<std::string> lines = Press(ids::kOk);

        EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"Name Error " + tree / ("sub/" + name)}));
        EXPECT_FALSE(Server().Exists("second"));
        // DiskNames throws for a missing folder, so sub must exist: the walk got as far as this
        // folder and stopped at the name inside it.
        EXPECT_EQ(DiskNames(Server().DiskPath("backup/sub")), std::set<std::string>{});
        EXPECT_EQ(lines.back(), "End of Backup");
    }
}

TEST_P(BackupWalkTest, TwoLocalNamesWithOneServerFormStopTheRun)
{
    // "〜" (U+301C) and "～" (U+FF5E) both become 0x81 0x60: one server file cannot hold both.
    ASSERT_EQ(Utf8ToCp932("〜"), std::string("\x81\x60"));
    ASSERT_EQ(Utf8ToCp932("～"), std::string("\x81\x60"));
    WriteFile(local / "〜.txt", "wave dash");
    WriteFile(local / "～.txt", "fullwidth tilde");
    const std::vector<std::string> lines = Backup();
    if (IsUtf8Mode()) {
        // In UTF-8 they stay two names.
        EXPECT_TRUE(harness.view.Infos().empty());
        EXPECT_EQ(Server().ReadFile("backup/〜.txt"), "wave dash");
        EXPECT_EQ(Server().ReadFile("backup/～.txt"), "fullwidth tilde");
        return;
    }

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const std::string& box = harness.view.Infos()[0];
    EXPECT_TRUE(box == "Name Error " + local / "〜.txt" || box == "Name Error " + local / "～.txt") << box;
    // The folder stops before either is sent.
    EXPECT_TRUE(Starting(lines, "Copy ").empty());
    // The shared target in each form: %81%60 in CODE, the raw bytes 81 60 in SJIS. Its absence
    // shows that the clash is found before sending, not at the second file.
    EXPECT_FALSE(Server().Exists(IsCodeMode() ? "backup/%81%60.txt" : "backup/\x81\x60.txt"));
    EXPECT_EQ(lines.back(), "End of Backup");
}

TEST_P(BackupWalkTest, ServerFolderWithoutAServerFormStopsTheJob)
{
    WriteFile(local / "a.txt", "a");
    const std::vector<std::string> lines = Backup("smile😀");
    if (IsUtf8Mode()) {
        // Every setting is UTF-8 text, so in UTF-8 every server folder has its form.
        EXPECT_TRUE(harness.view.Infos().empty());
        EXPECT_EQ(Server().ReadFile("smile😀/a.txt"), "a");
        return;
    }
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"Name Error " + Shown("smile😀")}));
    // No CheckDir line here, unlike for a folder the server refuses: the run ends before the walk
    // begins.
    EXPECT_EQ(lines, (std::vector<std::string>{"End of Backup"}));
}

TEST_P(BackupWalkTest, UploadRefusedByTheServer)
{
    if (!Server().HonoursFileModes()) GTEST_SKIP() << "needs a server that honours file modes";
    Server().MakeDir("readonly");
    // 0555 lets the server enter and list the folder but not create files in it.
    chmod(Server().DiskPath("readonly").c_str(), 0555);
    WriteFile(local / "a.txt", "a");
    const std::vector<std::string> lines = Backup("readonly");
    // The folder exists, so making it again fails and there is no second attempt.
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"PutFile Error " + Shown("readonly/a.txt")}));
    EXPECT_EQ(lines, (std::vector<std::string>{"CheckDir " + Shown("readonly"), "Copy " + Shown("readonly/a.txt"),
                                               "End of Backup"}));
    EXPECT_FALSE(Server().Exists("readonly/a.txt"));
    // Restores write access; the checks above are EXPECTs, so this line is reached even when one
    // of them fails.
    chmod(Server().DiskPath("readonly").c_str(), 0755);
}

// Three server kinds times three modes give nine instances of each TEST_P above; the plain TEST is
// not multiplied. SetUp skips the kinds that cannot run here.
INSTANTIATE_TEST_SUITE_P(Runs, BackupWalkTest, AllServersAndModes(), BackupRunName);

}  // namespace
