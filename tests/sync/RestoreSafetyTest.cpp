#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ftp/InternetSession.h"
#include "platform/TemporaryName.h"
#include "support/ScriptedFtpServer.h"
#include "sync/RestoreFixture.h"

using namespace restore_test;

namespace {

// A restore against a pyftpdlib server, with a folder outside the pair that must stay as it is.
class RestoreSafety : public testing::Test {
protected:
    // The time is set after the content, since writing the file gives it the current time. With
    // kOldTime on the server, a local file the test has just written counts as newer.
    void PutOld(const std::string& relative, const std::string& content)
    {
        server.PutFile(relative, content);
        server.SetModified(relative, static_cast<std::time_t>(kOldTime));
    }
    // Files come first and modes last: once keep is 0555, a process bound by permission bits could
    // not create inner.txt in it. The snapshot follows the chmods, so a walk that loosens a mode
    // through a link is noticed just as one that deletes a file. Call this before the restore, as
    // ExpectOutsideUntouched compares against what is recorded here.
    void MakeOutside()
    {
        WriteFile(outside + "/keep/inner.txt", "inner");
        WriteFile(outside + "/file.txt", "file");
        Chmod(outside + "/keep/inner.txt", 0444);
        Chmod(outside + "/keep", 0555);
        outsideBefore = Snapshot(bench.disk.Path() + "/outside");
    }
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ(Snapshot(bench.disk.Path() + "/outside"), outsideBefore) << "something outside the pair changed";
    }

    // The order of these members matters: the zone is in force before the server starts, the bench
    // keeps a reference to the server, and outside is a path below the bench's temporary folder.
    ScopedTimeZone zone{"Asia/Tokyo"};
    FtpServerFixture server;
    RestoreBench bench{server};
    const std::string outside = bench.disk / "outside";
    DiskTree outsideBefore;
};

// One question covers the whole tree, so a single Yes is queued. The deletion has to get through
// folders without write permission, and it has to remove the three links as links: following
// folderLink or deepLink would reach keep, and changing a mode through fileLink would alter
// file.txt.
TEST_F(RestoreSafety, ADeletedTreeWithReadOnlyPartsAndLinksOutsideGoesAlone)
{
    PutOld("pair/kept.txt", "k");
    MakeOutside();
    const std::string tree = bench.L("tree");
    WriteFile(tree + "/a/b/locked.txt", "l");
    Symlink(outside + "/keep", tree + "/folderLink");
    Symlink(outside + "/keep", tree + "/a/deepLink");
    Symlink(outside + "/file.txt", tree + "/fileLink");
    // Modes are taken away only after the links exist, because deepLink needs a writable folder a.
    // Unlinking locked.txt later takes write permission on a/b, not on the file, so the deletion
    // must first restore it there.
    Chmod(tree + "/a/b/locked.txt", 0444);
    Chmod(tree + "/a/b", 0555);
    Chmod(tree + "/a", 0500);
    bench.harness.view.AnswerQuestions({true});

    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ(ReadFile(bench.L("kept.txt")), "k");
    EXPECT_TRUE(bench.harness.view.Infos().empty());
    ExpectOutsideUntouched();
}

// Permission bits do not bind root, so the failing deletion runs in a process they bind.
TEST_F(RestoreSafety, AFailedDeletionStopsTheRunWithItsOwnBoxOnly)
{
    if (!CanRunUnprivileged()) GTEST_SKIP() << "no user here whom permission bits bind";
    PutOld("pair/later.txt", "l");
    // The body runs in a process of its own, where a failed expectation would not count for this
    // test. It therefore gathers its findings as text and returns them; an empty text means that
    // nothing differed.
    ExpectUnprivileged(bench.disk.Path(), [&]() -> std::string {
        WriteFile(bench.L("locked/inside.txt"), "i");
        // Without any permission the folder cannot be listed, so inside.txt stays, and a folder
        // that is not empty cannot be removed.
        Chmod(bench.L("locked"), 0);
        bench.harness.view.AnswerQuestions({true});
        const int result = bench.Restore();
        Chmod(bench.L("locked"), 0700);

        std::string problems;
        if (result != 0) problems += "the result is not 0\n";
        if (bench.harness.view.Infos() != std::vector<std::string>{"Delete Error " + bench.L("locked")})
            problems += "the boxes differ from one Delete Error\n";
        // The Remove line is written before the deletion is tried, so it stands in the log
        // although the deletion failed. A Copy line after it would mean that the restore pass had
        // still begun.
        if (bench.Log() != std::vector<std::string>{"CheckDir " + bench.local, "Remove " + bench.L("locked")})
            problems += "the log goes on after the failure\n";
        if (PathExists(bench.L("later.txt"))) problems += "a file was restored after the failure\n";
        return problems;
    });
}

// A local folder that is there but cannot be listed is no empty one: taking it for empty
// would fetch every server file over what it holds, without a question.
TEST_F(RestoreSafety, AFolderThatCannotBeListedStopsTheRunAndKeepsWhatItHolds)
{
    if (!CanRunUnprivileged()) GTEST_SKIP() << "no user here whom permission bits bind";
    PutOld("pair/mine.txt", "server copy");
    PutOld("pair/new.txt", "new");
    ExpectUnprivileged(bench.disk.Path(), [&]() -> std::string {
        WriteFile(bench.L("mine.txt"), "local changes");
        // Write and search without read: the names cannot be listed, yet a file can still be
        // opened or created by name. A walk that took the failed listing for an empty folder could
        // therefore really overwrite mine.txt and add new.txt, and the checks below would show it.
        Chmod(bench.local, 0300);
        const int result = bench.Restore();
        // Reading comes back before the checks, since ListingOrder below has to list this folder.
        Chmod(bench.local, 0700);

        std::string problems;
        if (result != 0) problems += "the result is not 0\n";
        if (bench.harness.view.Infos() != std::vector<std::string>{"FindFile Error " + bench.local})
            problems += "the boxes differ from one FindFile Error\n";
        if (!bench.harness.view.Questions().empty()) problems += "a question was asked\n";
        if (ReadFile(bench.L("mine.txt")) != "local changes") problems += "the local file was replaced\n";
        if (ListingOrder(bench.local) != std::vector<std::string>{"mine.txt"}) problems += "a file was added\n";
        return problems;
    });
}

// A hidden local file is not compared, so the server's copy is fetched over it; a stop during
// that download must leave the old file as it was, its own time included, or a later run
// would take it for the server's copy.
TEST_F(RestoreSafety, AStoppedDownloadOverAnOldFileLeavesItsTime)
{
    // One mebibyte, so that the transfer is long enough for Cancel to arrive before it is
    // complete.
    PutOld("pair/.profile", EveryByte(1 << 20));
    const std::string old = bench.L(".profile");
    WriteFile(old, "old settings");
    // Earlier than the server file's kOldTime, so a time taken over from the server would be seen.
    SetFileTime(old, 1'500'000'000);
    // The press is tied to the Copy line, not to a delay, so it comes once this download has been
    // announced. The check for an empty log has to come first, because back() on an empty vector
    // is undefined.
    bench.harness.view.PressWhen([&] { return !bench.Log().empty() && bench.Log().back() == "Copy " + old; },
                                 ids::kCancel);

    // A stop during the walk is no failure: the result is 1 and no error box is expected.
    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_EQ(bench.Log().back(), "Abort Remove " + old);
    EXPECT_EQ(ReadFile(old), "old settings");
    EXPECT_EQ(FileTime(old), 1'500'000'000);
    EXPECT_EQ(ListingOrder(bench.local), std::vector<std::string>{".profile"});
}

// Temporary copies of transfers that a killed run left: an upload's on the server is not
// restored, a download's in the local folder is removed without a question, and a user's file
// merely named like one stays.
TEST_F(RestoreSafety, TemporaryCopiesOfOursAreNeitherRestoredNorKept)
{
    PutOld("pair/a.txt", "alpha");
    PutOld("pair/" + NewTemporaryName("b.txt"), "cut short");
    const std::string leftover = bench.L(NewTemporaryName("a.txt"));
    // Carries the marker of a temporary name but not the whole form that NewTemporaryName gives,
    // so the walk must treat it as the user's. Being hidden, it is not asked about either.
    const std::string usersOwn = bench.L(".a.txt.~marovinde-mine");
    WriteFile(leftover, "alp");
    WriteFile(usersOwn, "mine");

    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_TRUE(bench.harness.view.Questions().empty());
    EXPECT_EQ(NamesAndBytes(bench.local),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {".a.txt.~marovinde-mine", "mine"}}));
    EXPECT_EQ(bench.Log(), (std::vector<std::string>{"CheckDir " + bench.local, "Remove " + leftover, "Copy " + bench.L("a.txt")}));
    // The five bytes of "alpha" alone; counting the nine of "cut short" as well would give 14.
    EXPECT_EQ(bench.dialog.m_nTotalBytes, 5) << "the upload's leftover is no part of the pair";
}

// A local link where the server has a folder is compared as a file; kept, it is never
// restored into, since what it reaches lies outside the pair.
struct LinkCase {
    // Doubles as the suffix of the test's name, so it must be unique within the suite and hold
    // only letters, digits or underscores.
    const char* id;
    bool answer;
    int result;
    bool stopsWithABox;
    bool linkRemains;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its id instead of
// dumping its bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.id; }

class LocalLinkToAFolder : public RestoreSafety, public testing::WithParamInterface<LinkCase> {};

TEST_P(LocalLinkToAFolder, IsNeverRestoredInto)
{
    const LinkCase& c = GetParam();
    PutOld("pair/linked/inside.txt", "server");
    // Set after inside.txt is stored, because adding an entry to a folder renews the folder's own
    // time. The link, made later, is then the newer side.
    server.SetModified("pair/linked", static_cast<std::time_t>(kOldTime));
    MakeOutside();
    MakeDirs(bench.local);
    Symlink(outside + "/keep", bench.L("linked"));
    bench.harness.view.AnswerQuestions({c.answer});

    EXPECT_EQ(bench.Restore(), c.result);

    ASSERT_EQ(bench.harness.view.Questions().size(), 1u);
    EXPECT_TRUE(bench.harness.view.Questions()[0].starts_with("サーバーより新しいファイルがあります"));
    std::vector<std::string> infos;
    // After No the link stays where the folder would have to be made, so the walk stops there with
    // result 0 instead of going through the link into keep.
    if (c.stopsWithABox) infos.push_back("CreateDirectory Error " + bench.L("linked"));
    EXPECT_EQ(bench.harness.view.Infos(), infos);
    struct stat info {};
    // lstat looks at the entry itself. stat would follow a remaining link to keep and report a
    // folder for either answer.
    ASSERT_EQ(lstat(bench.L("linked").c_str(), &info), 0);
    EXPECT_EQ(S_ISLNK(info.st_mode), c.linkRemains);
    if (!c.linkRemains) {
        EXPECT_EQ(ReadFile(bench.L("linked/inside.txt")), "server");
    }
    ExpectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Answers, LocalLinkToAFolder,
                         testing::Values(LinkCase{"YesReplacesTheLinkByTheFolder", true, 1, false, false},
                                         LinkCase{"NoStopsTheRun", false, 0, true, true}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.id); });

// A local file where the server has a folder: compared as a file with the folder's listed
// figures; kept, the walk descends into it and fails on the first entry it cannot place.
struct FileCase {
    const char* id;
    std::vector<std::string> serverEntries;  // under pair/x; a trailing "/" makes a folder
    bool answer;
    int result;
    std::string box;  // the box's words before the path, empty for none
    std::string boxPath;  // relative to the local folder
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.id; }

class LocalFileWhereTheServerHasAFolder : public RestoreSafety, public testing::WithParamInterface<FileCase> {};

TEST_P(LocalFileWhereTheServerHasAFolder, FollowsTheAnswer)
{
    const FileCase& c = GetParam();
    // Made explicitly, because the case without entries would otherwise have no x on the server at
    // all.
    server.MakeDir("pair/x");
    for (const std::string& entry : c.serverEntries) {
        if (entry.ends_with("/")) {
            server.MakeDir("pair/x/" + entry);
        } else {
            PutOld("pair/x/" + entry, "in x");
        }
    }
    // Comes after the entries are in place, as each one added renews the time of x.
    server.SetModified("pair/x", static_cast<std::time_t>(kOldTime));
    WriteFile(bench.L("x"), "local file");
    bench.harness.view.AnswerQuestions({c.answer});

    EXPECT_EQ(bench.Restore(), c.result);

    ASSERT_EQ(bench.harness.view.Questions().size(), 1u);
    std::vector<std::string> infos;
    if (!c.box.empty()) infos.push_back(c.box + " " + bench.L(c.boxPath));
    EXPECT_EQ(bench.harness.view.Infos(), infos);
    struct stat info {};
    ASSERT_EQ(lstat(bench.L("x").c_str(), &info), 0);
    if (c.answer) {
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(ReadFile(bench.L("x/f.txt")), "in x");
        EXPECT_TRUE(PathExists(bench.L("x/sub")));
    } else {
        EXPECT_EQ(ReadFile(bench.L("x")), "local file");
        EXPECT_NE(std::find(bench.Log().begin(), bench.Log().end(), "CheckDir " + bench.L("x")), bench.Log().end());
    }
}

// With No, x remains a file, and no path below it can be created: x/f.txt fails as a download,
// x/sub as a folder. An empty server folder gives the walk nothing to place there, so that run
// ends with 1 and no box although x is still a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalFileWhereTheServerHasAFolder,
    testing::Values(FileCase{"YesMakesTheFolder", {"f.txt", "sub/"}, true, 1, "", ""},
                    FileCase{"NoWithAFileInsideFailsToGetIt", {"f.txt"}, false, 0, "GetFile Error", "x/f.txt"},
                    FileCase{"NoWithAFolderInsideFailsToMakeIt", {"sub/"}, false, 0, "CreateDirectory Error", "x/sub"},
                    FileCase{"NoWithAnEmptyFolderPassesSilently", {}, false, 1, "", ""}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.id); });

// ---- what reaches the server

// Commands that only read: anything else would change the server.
const std::set<std::string> kReadingVerbs = {"AUTH", "USER", "PASS", "TYPE", "CWD", "PWD", "EPSV", "PASV",
                                             "EPRT", "PORT", "LIST", "RETR", "QUIT", "NOOP",
                                             "FEAT", "MDTM", "MLSD"};

// For a command without an argument find gives npos, and substr then returns the whole line: "PWD"
// stays "PWD", while "RETR //new.txt" becomes "RETR".
std::string Verb(const std::string& line) { return line.substr(0, line.find(' ')); }

class RestoreTranscript : public testing::Test {
protected:
    ScopedTimeZone zone{"Asia/Tokyo"};
    ScriptedFtpServer server;
    CInternetSession session{"Marovinde"};
    // The login happens while the fixture is built, so server and session must be declared above,
    // and its commands are already recorded when a test body starts.
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "user", "secret", 0, true);
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    TempDir disk;
    const std::string local = disk / "local";
};

TEST_F(RestoreTranscript, OnlyReadingCommandsReachTheServer)
{
    // The sizes match the contents used below. same.txt has four bytes on both sides and gets the
    // row's time, so it needs neither a question nor a download; changed.txt has six bytes here
    // and ten locally, so it is asked about.
    server.SetListing("-rw-r--r-- 1 owner group 5 May 06  2020 new.txt\r\n"
                      "-rw-r--r-- 1 owner group 4 May 06  2020 same.txt\r\n"
                      "-rw-r--r-- 1 owner group 6 May 06  2020 changed.txt\r\n");
    // Two slashes, because that is how the walk names these files to this server, as the RETR
    // lines expected below show.
    server.SetFile("//new.txt", "fresh");
    server.SetFile("//changed.txt", "server");
    WriteFile(local + "/same.txt", "same");
    SetFileTime(local + "/same.txt", kOldRowTime);
    WriteFile(local + "/changed.txt", "local copy");
    WriteFile(local + "/extra.txt", "only here");
    // One Yes deletes extra.txt and the other replaces changed.txt. As both are Yes, the order in
    // which the folder lists the two does not matter.
    harness.view.AnswerQuestions({true, true});

    // RestoreFolder is called without RestoreBench here, so the test has to set the run state
    // itself; with a stop pending the walk would do nothing.
    dialog.m_nRunState = kRunRunning;
    EXPECT_EQ(dialog.RestoreFolder(0, connection, "/pair", local), 1);
    dialog.m_nRunState = kRunIdle;

    EXPECT_EQ(ReadFile(local + "/new.txt"), "fresh");
    EXPECT_EQ(ReadFile(local + "/changed.txt"), "server");
    EXPECT_FALSE(PathExists(local + "/extra.txt"));
    std::vector<std::string> retrieved;
    for (const std::string& line : server.Commands()) {
        EXPECT_TRUE(kReadingVerbs.count(Verb(line))) << line;
        if (Verb(line) == "RETR") retrieved.push_back(line);
    }
    EXPECT_EQ(Sorted(retrieved), Sorted({"RETR //changed.txt", "RETR //new.txt"}));
}

// The walk logs CheckDir first and makes the local folder only after the server has told its
// current folder. A refused PWD therefore ends the run with one box and leaves no local folder
// behind.
TEST(RestoreServerRefusal, AnUnreadableCurrentFolderStopsTheRun)
{
    ScriptedFtpServer server;
    server.On("PWD", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "Not now."); });
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "user", "secret", 0, true);
    DialogHarness harness;
    TempDir disk;
    harness.dialog.m_nRunState = kRunRunning;

    EXPECT_EQ(harness.dialog.RestoreFolder(0, connection, "/pair", disk / "local"), 0);

    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{"GWD Error /pair"});
    EXPECT_EQ(harness.view.LogLines(), std::vector<std::string>{"CheckDir " + disk / "local"});
    EXPECT_FALSE(PathExists(disk / "local"));
}

TEST_F(RestoreTranscript, AWalkStartedAfterAStopSendsNothing)
{
    server.SetListing("-rw-r--r-- 1 owner group 5 May 06  2020 new.txt\r\n");
    // Counted after the login, so that the comparison below covers only what the walk itself
    // sends.
    const std::size_t afterLogin = server.Commands().size();
    dialog.m_nRunState = kRunStopRequested;

    // A stop already pending at the start gives 0 and not even a CheckDir line, whereas one that
    // arrives during a download gives 1.
    EXPECT_EQ(dialog.RestoreFolder(0, connection, "/pair", local), 0);

    dialog.m_nRunState = kRunIdle;
    EXPECT_EQ(server.Commands().size(), afterLogin);
    EXPECT_TRUE(harness.view.LogLines().empty());
    EXPECT_FALSE(PathExists(local));
}

}  // namespace

namespace {

// A server folder that reads empty while the local one holds entries is more often the wrong
// folder than a wish to empty the local one: the restore asks once, first; No leaves the pair
// as it is, Yes goes on to the questions of each entry.
TEST_F(RestoreSafety, AnEmptyServerFolderIsAskedAboutOnceBeforeAnyDeletion)
{
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "Yes" : "No");
        RestoreBench b{server};
        const std::string folder = goOn ? "empty-yes" : "empty-no";
        server.MakeDir(folder);
        WriteFile(b.L("a.txt"), "a");
        WriteFile(b.L("sub/b.txt"), "b");
        const DiskTree before = Snapshot(b.local);
        if (goOn) {
            b.harness.view.AnswerQuestions({true, true, true});
        } else {
            b.harness.view.AnswerQuestions({false});
        }

        EXPECT_EQ(b.Restore(folder), 1);

        const std::vector<std::string>& questions = b.harness.view.Questions();
        ASSERT_EQ(questions.size(), goOn ? 3u : 1u);
        EXPECT_EQ(questions[0], "サーバーフォルダ " + server.ServerPath(folder) + " は空です。ローカルフォルダ " + b.local +
                                    " の中身の削除に進みますか？");
        if (goOn) {
            EXPECT_TRUE(ListingOrder(b.local).empty());
        } else {
            EXPECT_EQ(Snapshot(b.local), before);
        }
    }
}

// Beneath the pair's top an empty server folder is only one more folder: no such question.
TEST_F(RestoreSafety, AnEmptyServerFolderBeneathThePairAsksNoMore)
{
    PutOld("pair/kept.txt", "k");
    server.MakeDir("pair/sub");
    WriteFile(bench.L("sub/only-here.txt"), "local");
    bench.harness.view.AnswerQuestions({false});

    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_EQ(bench.harness.view.Questions().size(), 1u) << "only the entry's own question";
    EXPECT_EQ(ReadFile(bench.L("sub/only-here.txt")), "local");
}

}  // namespace
