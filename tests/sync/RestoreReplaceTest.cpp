// A restore replaces or removes a local file only once its replacement is complete, and the
// file it replaces keeps what the user gave it: its permission bits, its being read-only, its
// being a link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/InternetSession.h"
#include "support/ScriptedFtpServer.h"
#include "sync/RestoreFixture.h"

using namespace restore_test;

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool IsLink(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class RestoreReplace : public testing::Test {
protected:
    void PutOld(const std::string& relative, const std::string& content)
    {
        server.PutFile(relative, content);
        server.SetModified(relative, static_cast<std::time_t>(kOldTime));
    }

    ScopedTimeZone zone{"Asia/Tokyo"};
    FtpServerFixture server;
    RestoreBench bench{server};
};

// Yes to question 3: the new copy takes the old one's place, with the old one's mode, read-only
// or not; a file the walk never asks about (a hidden one) keeps its mode too, but a read-only
// one is not replaced.
TEST_F(RestoreReplace, AReplacedFileKeepsItsPermissionBits)
{
    struct Case {
        const char* id;
        const char* name;
        mode_t mode;
        bool asked;
        bool replaced;
    };
    const Case cases[] = {
        {"PrivateAfterYes", "private.txt", 0600, true, true},
        {"ReadOnlyAfterYes", "readonly.txt", 0444, true, true},
        {"HiddenPrivate", ".private", 0600, false, true},
        {"HiddenReadOnly", ".readonly", 0444, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        RestoreBench b{server};
        const std::string folder = std::string("pair-") + c.id;
        PutOld(folder + "/" + c.name, "server copy");
        WriteFile(b.L(c.name), "local");
        Chmod(b.L(c.name), c.mode);
        if (c.asked) b.harness.view.AnswerQuestions({true});

        EXPECT_EQ(b.Restore(folder), c.replaced ? 1 : 0);

        EXPECT_EQ(ReadFile(b.L(c.name)), c.replaced ? "server copy" : "local");
        EXPECT_EQ(ModeOf(b.L(c.name)), c.mode);
        EXPECT_EQ(b.harness.view.Infos(),
                  c.replaced ? std::vector<std::string>{} : std::vector<std::string>{"GetFile Error " + b.L(c.name)});
        EXPECT_EQ(ListingOrder(b.local), std::vector<std::string>{c.name}) << "no temporary copy is left";
    }
}

// A hidden link is not asked about; what it points at is restored, and the link stays.
TEST_F(RestoreReplace, ALinkStaysALinkAndItsTargetIsRestored)
{
    PutOld("pair/.profile", "server settings");
    const std::string target = bench.disk / "dotfiles/profile";
    WriteFile(target, "old settings");
    Chmod(target, 0640);
    MakeDirs(bench.local);
    Symlink(target, bench.L(".profile"));

    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_TRUE(bench.harness.view.Infos().empty());
    ASSERT_TRUE(IsLink(bench.L(".profile")));
    EXPECT_EQ(ReadFile(target), "server settings");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(FileTime(target), server.ListsExactTimes() ? kOldTime : kOldRowTime)
        << "the file restored through the link gets the server's time";
    EXPECT_EQ(ListingOrder(bench.disk / "dotfiles"), std::vector<std::string>{"profile"});
}

// Yes to question 2: the folder goes only once the server's file is here to take its place.
TEST_F(RestoreReplace, AFolderAgreedToGoIsReplacedByTheCompleteFile)
{
    PutOld("pair/report", "server file");
    WriteFile(bench.L("report/inner.txt"), "inner");
    bench.harness.view.AnswerQuestions({true});

    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_EQ(NamesAndBytes(bench.local), (std::map<std::string, std::string>{{"report", "server file"}}));
    EXPECT_EQ(bench.Log(), (std::vector<std::string>{"CheckDir " + bench.local, "RemoveDir " + bench.L("report"),
                                                     "Copy " + bench.L("report")}));
}

// ∵ has two codes, 0x81E6 and 0x879A; a server listing both restores both to one local path.
// Kept after No, that path is written by neither row; with no local file, the first row
// written is kept and the second does not overwrite it.
TEST_F(RestoreReplace, APathSettledEarlierIsNotWrittenAgainByALaterRow)
{
    bench.dialog.m_nKanji = 1;
    PutOld("pair/kept/\x81\xE6.txt", "first code");
    PutOld("pair/kept/\x87\x9A.txt", "second code");
    PutOld("pair/new/\x81\xE6.txt", "first code");
    PutOld("pair/new/\x87\x9A.txt", "second code");
    WriteFile(bench.L("kept/∵.txt"), "local copy");
    MakeDirs(bench.L("new"));
    bench.harness.view.AnswerQuestions({false});

    EXPECT_EQ(bench.Restore(), 1);

    EXPECT_EQ(bench.harness.view.Questions().size(), 1u);
    EXPECT_EQ(ReadFile(bench.L("kept/∵.txt")), "local copy");
    const std::vector<std::string> log = bench.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Skip " + bench.L("kept/∵.txt")), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Copy " + bench.L("new/∵.txt")), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Skip " + bench.L("new/∵.txt")), 1);
    EXPECT_EQ(ListingOrder(bench.L("new")), std::vector<std::string>{"∵.txt"});
}

// Against a server that lists a file but cannot send it: the local file the user agreed to
// replace, or the folder, is still there afterwards, as it was.
class RestoreReplaceFailing : public testing::Test {
protected:
    void SetUp() override
    {
        server.SetListing("-rw-r--r-- 1 u g 11 Jan 01 2020 report\r\n");
        server.On("RETR", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "Permission denied."); });
        m_pConnection = m_session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
        harness.dialog.m_nRunState = kRunRunning;
    }
    int Restore() { return harness.dialog.RestoreFolder(0, m_pConnection, "/pair", local.Path()); }

    ScriptedFtpServer server;
    TempDir local;
    DialogHarness harness;

private:
    CInternetSession m_session{"Marovinde"};
    CFtpConnection* m_pConnection = nullptr;
};

TEST_F(RestoreReplaceFailing, AFileAgreedToBeReplacedStaysWhenTheDownloadFails)
{
    WriteFile(local / "report", "local");
    harness.view.AnswerQuestions({true});

    EXPECT_EQ(Restore(), 0);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"GetFile Error " + local / "report"}));
    EXPECT_EQ(ReadFile(local / "report"), "local");
    EXPECT_EQ(ListingOrder(local.Path()), std::vector<std::string>{"report"});
}

TEST_F(RestoreReplaceFailing, AFolderAgreedToGoStaysWhenTheDownloadFails)
{
    WriteFile(local / "report/inner.txt", "inner");
    harness.view.AnswerQuestions({true});

    EXPECT_EQ(Restore(), 0);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"GetFile Error " + local / "report"}));
    EXPECT_EQ(ReadFile(local / "report/inner.txt"), "inner");
    EXPECT_EQ(ListingOrder(local.Path()), std::vector<std::string>{"report"});
}

}  // namespace
