// Servers that store names as sent but list every character beyond ASCII as "?" (BusyBox
// ftpd as it builds by default), played by the scripted folder tree: the check before the
// first such name, the advice to start over in a new folder, and the old entries such a
// server lists under names no command reaches.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ftp/InternetSession.h"
#include "support/DialogHarness.h"
#include "support/ScriptedFolderTree.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"
#include "sync/BackupFixture.h"
#include "sync/NamesKept.h"

namespace {

using Listing = ScriptedFolderTree::Listing;

const std::string kFolderName = "日本語フォルダ";  // listed as "???????"
const std::string kFileName = "名前.txt";         // listed as "??.txt"

std::int64_t AnHourAgo() { return static_cast<std::int64_t>(std::time(nullptr)) - 3600; }

bool IsAsciiText(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.starts_with(prefix)) found.push_back(line);
    return found;
}

class NamesNotListedTest : public testing::Test {
protected:
    void SetUp() override
    {
        MakeDirs(local / kFolderName);
        WriteFile(local / (kFolderName + "/a.txt"), "a");
        WriteFile(local / kFileName, "name");
        WriteFile(local / "plain.txt", "plain");
        for (const char* name : {"日本語フォルダ/a.txt", "名前.txt", "plain.txt"})
            SetFileTime(local / name, AnHourAgo());
    }

    // One press of Backup for pair 1 in the given mode; the log lines of this run.
    std::vector<std::string> Backup(int mode, const std::string& serverFolder)
    {
        harness.EnterServer(server.Address(), "test", "secret", true, mode);
        harness.EnterPair(0, local.Path(), serverFolder);
        harness.view.ClearRecords();
        const std::size_t before = harness.view.LogLines().size();
        harness.dialog.OnCommand(ids::kOk);
        const std::vector<std::string> all = harness.view.LogLines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    ScriptedFtpServer server;
    ScriptedFolderTree tree{server, Listing::NonAsciiAsQuestionMarks};
    TempDir local;
    DialogHarness harness;
};

// UTF8 mode stops at the probe, before any name beyond ASCII is stored, with the same box on
// every run; the advice taken (CODE, a new folder), every run ends well.
TEST_F(NamesNotListedTest, UnicodeModeStopsBeforeStoringAndCodeModeInANewFolderSucceeds)
{
    std::vector<std::string> boxes;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("UTF8 run " + std::to_string(run));
        const std::size_t commandsBefore = server.Commands().size();
        const std::vector<std::string> lines = Backup(kUtf8Mode, "/top");
        for (const std::string& line : lines) EXPECT_TRUE(IsAsciiText(line)) << "nothing of it is logged as done: " << line;
        ASSERT_EQ(harness.view.Infos().size(), 1u);
        const std::string box = harness.view.Infos()[0];
        EXPECT_TRUE(box.starts_with("Name Error /top/" + kFolderName + "\n") ||
                    box.starts_with("Name Error /top/" + kFileName + "\n"))
            << box;
        EXPECT_NE(box.find("新しい空のサーバーフォルダ"), std::string::npos) << box;
        boxes.push_back(box);
        EXPECT_FALSE(harness.dialog.m_bLastRunCompleted);
        for (const std::string& name : tree.Names("/top")) EXPECT_TRUE(IsAsciiText(name)) << name;
        EXPECT_FALSE(tree.IsFolder("/top/" + kFolderName));

        // The probe is a folder of ours, made and removed by the one name.
        std::vector<std::string> made;
        std::vector<std::string> removed;
        const std::vector<std::string> commands = server.Commands();
        for (std::size_t i = commandsBefore; i < commands.size(); ++i) {
            const bool ours = commands[i].find(".~marovinde-") != std::string::npos;
            if (ours && commands[i].starts_with("MKD ")) made.push_back(commands[i].substr(4));
            if (ours && commands[i].starts_with("RMD ")) removed.push_back(commands[i].substr(4));
            EXPECT_FALSE(commands[i].starts_with("STOR ") && !IsAsciiText(commands[i])) << commands[i];
        }
        ASSERT_EQ(made.size(), 1u);
        EXPECT_TRUE(made[0].starts_with("/top/.")) << made[0];
        EXPECT_NE(MaskTemporaryTokens(made[0]).find(".~marovinde-*"), std::string::npos) << made[0];
        EXPECT_EQ(removed, made);
    }
    EXPECT_EQ(boxes[0], boxes[1]);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("CODE run " + std::to_string(run));
        const std::vector<std::string> lines = Backup(kCodeMode, "/top-code");
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_TRUE(harness.dialog.m_bLastRunCompleted);
        EXPECT_EQ(Starting(lines, "Copy ").size(), run == 1 ? 3u : 0u);
        EXPECT_EQ(Starting(lines, "Skip ").size(), run == 1 ? 0u : 3u);
    }
    EXPECT_EQ(tree.Names("/top-code"), (std::set<std::string>{"%93%fa%96%7b%8c%ea%83%74%83%48%83%8b%83%5f",
                                                               "%96%bc%91%4f.txt", "plain.txt"}));
    EXPECT_EQ(tree.Content("/top-code/%93%fa%96%7b%8c%ea%83%74%83%48%83%8b%83%5f/a.txt"), "a");
}

// What an earlier run in UTF8 mode left, listed under "?" names: a later run in CODE mode in
// the same folder passes over each with its log line, as often as it meets them, and ends
// well, whether it removes server-only entries or keeps them as versions (a rename by the
// listed name is refused as well); other refusals still stop the run.
TEST_F(NamesNotListedTest, OldEntriesListedUnderQuestionMarksArePassedOverWithALogLine)
{
    tree.PutFile("/top/" + kFolderName + "/a.txt", "a", AnHourAgo());
    tree.PutFile("/top/" + kFileName, "name", AnHourAgo());
    for (int run = 1; run <= 4; ++run) {
        const int keepDays = run <= 2 ? 0 : 30;
        SCOPED_TRACE("run " + std::to_string(run) + ", kept days " + std::to_string(keepDays));
        harness.dialog.m_options.keepDays = keepDays;
        const std::vector<std::string> lines = Backup(kCodeMode, "/top");
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_TRUE(harness.dialog.m_bLastRunCompleted);
        EXPECT_EQ(Starting(lines, "Not Removed "),
                  (std::vector<std::string>{"Not Removed (name not listed as stored) /top/???????",
                                            "Not Removed (name not listed as stored) /top/??.txt"}));
    }
    EXPECT_EQ(tree.Content("/top/" + kFolderName + "/a.txt"), "a") << "what the server holds stays";

    // A name without "?" whose removal is refused is the error it always was.
    harness.dialog.m_options.keepDays = 0;
    tree.PutFile("/top/stale.txt", "stale", AnHourAgo());
    server.On("DELE", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "Permission denied."); });
    Backup(kCodeMode, "/top");
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"Remove Error /top/stale.txt"}));
    EXPECT_FALSE(harness.dialog.m_bLastRunCompleted);
}

// On a server that lists names as they are, a "?" is the name's own: a refused removal of
// such an entry is the error it always was.
TEST(NamesListedAsStored, ARefusedRemovalOfANameWithAQuestionMarkStopsTheRun)
{
    ScriptedFtpServer server;
    ScriptedFolderTree tree{server, Listing::AsStored};
    tree.PutFile("/top/what?.txt", "stale", AnHourAgo());
    server.On("DELE", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "Permission denied."); });
    TempDir local;
    WriteFile(local / "plain.txt", "plain");
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret", true, kCodeMode);
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"Remove Error /top/what?.txt"}));
    EXPECT_FALSE(harness.dialog.m_bLastRunCompleted);
    for (const std::string& name : tree.Names("/top")) EXPECT_FALSE(tree.IsFolder("/top/" + name)) << "the probe is gone";
}

// A restore makes no local entry from a row the server does not answer to, in either mode
// that meets such rows, and restores the rest.
TEST_F(NamesNotListedTest, RestoreMakesNothingFromARowListedUnderQuestionMarks)
{
    tree.PutFile("/top/" + kFolderName + "/a.txt", "a", AnHourAgo());
    tree.PutFile("/top/" + kFileName, "name", AnHourAgo());
    tree.PutFile("/top/plain.txt", "plain", AnHourAgo());
    for (const int mode : {kCodeMode, kUtf8Mode}) {
        SCOPED_TRACE(mode == kCodeMode ? "CODE" : "UTF8");
        TempDir into;
        harness.EnterServer(server.Address(), "test", "secret", true, mode);
        harness.EnterPair(0, into.Path() + "/restored", "/top");
        harness.view.ClearRecords();

        harness.dialog.OnCommand(ids::kRestore);

        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_TRUE(harness.view.Questions().empty());
        EXPECT_TRUE(harness.dialog.m_bLastRunCompleted);
        const std::vector<std::string> lines = harness.view.LogLines();  // a restore empties the log first
        EXPECT_EQ(Starting(lines, "Not Restored "),
                  (std::vector<std::string>{"Not Restored (name not listed as stored) /top/???????",
                                            "Not Restored (name not listed as stored) /top/??.txt"}));
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(into.Path() + "/restored"))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"plain.txt"}));
    }
}

// Over four connections a row passed over is judged as with one: the steps after it still
// act, and a failure after it is still the box. Restored from the last row listed: the
// folder, then "??.txt", then plain.txt.
TEST_F(NamesNotListedTest, OverFourConnectionsARowPassedOverLetsTheRestGoOn)
{
    tree.PutFile("/top/" + kFolderName + "/a.txt", "a", AnHourAgo());
    tree.PutFile("/top/" + kFileName, "name", AnHourAgo());
    tree.PutFile("/top/plain.txt", "plain", AnHourAgo());
    server.ServeAtOnce(4);
    {
        SCOPED_TRACE("failure seen before the next download: the further logins are slow");
        const ScriptedFtpServer::Handler pass = server.BuiltIn("PASS");
        server.On("PASS", [pass](ScriptedFtpServer::Session& session, const std::string& argument) {
            if (session.Number() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(600));
            pass(session, argument);
        });
        TempDir into;
        DialogHarness four(nullptr, false, 4);
        four.EnterServer(server.Address(), "test", "secret", true, kUtf8Mode);
        four.EnterPair(0, into.Path(), "/top");

        four.dialog.OnCommand(ids::kRestore);

        EXPECT_TRUE(four.view.Infos().empty()) << four.view.Infos().front();
        EXPECT_EQ(Starting(four.view.LogLines(), "Not Restored "),
                  (std::vector<std::string>{"Not Restored (name not listed as stored) /top/???????",
                                            "Not Restored (name not listed as stored) /top/??.txt"}));
        EXPECT_TRUE(std::filesystem::exists(into / "plain.txt"));
        if (std::filesystem::exists(into / "plain.txt")) EXPECT_EQ(ReadFile(into / "plain.txt"), "plain");
        server.On("PASS", pass);
    }
    {
        SCOPED_TRACE("failure after the one passed over, both under way at once");
        tree.Before("RETR", [](ScriptedFtpServer::Session&, const std::string& path) -> std::optional<std::pair<int, std::string>> {
            if (path == "/top/plain.txt") return std::pair<int, std::string>{550, "Permission denied."};
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::nullopt;
        });
        TempDir into;
        DialogHarness four(nullptr, false, 4);
        four.EnterServer(server.Address(), "test", "secret", true, kUtf8Mode);
        four.EnterPair(0, into.Path(), "/top");

        four.dialog.OnCommand(ids::kRestore);

        ASSERT_EQ(four.view.Infos().size(), 1u);
        EXPECT_TRUE(four.view.Infos()[0].starts_with("GetFile Error " + into.Path() + "/plain.txt")) << four.view.Infos()[0];
        EXPECT_FALSE(four.dialog.m_bLastRunCompleted);
    }
}

// A server that lists folders right and file names not: the check after the first upload
// of such a name still stops the run, and the copy it stored under a name nothing finds
// again is removed by the name it was sent as.
TEST(NamesNotListedForFilesOnly, TheFirstUploadIsCheckedAfterTheProbe)
{
    ScriptedFtpServer server;
    ScriptedFolderTree tree{server, Listing::FileNamesNonAsciiAsQuestionMarks};
    TempDir local;
    WriteFile(local / kFileName, "name");
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret", true, kUtf8Mode);
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_TRUE(harness.view.Infos()[0].starts_with("Name Error /top/" + kFileName + "\n")) << harness.view.Infos()[0];
    EXPECT_EQ(Starting(harness.view.LogLines(), "Copy "), (std::vector<std::string>{"Copy /top/" + kFileName}));
    EXPECT_EQ(Starting(harness.view.LogLines(), "Remove "), (std::vector<std::string>{"Remove /top/" + kFileName}));
    EXPECT_TRUE(tree.Names("/top").empty());
}

// The probe by itself: its answer, and no folder of its own left behind.
TEST(NamesProbe, AnswersByTheListingAndLeavesNothing)
{
    struct Case {
        const char* id;
        Listing listing;
        bool mkdRefused;
        NamesListed expected;
    };
    const Case cases[] = {
        {"listed_as_stored", Listing::AsStored, false, NamesListed::AsSent},
        {"question_marks", Listing::NonAsciiAsQuestionMarks, false, NamesListed::Otherwise},
        {"files_only_marked", Listing::FileNamesNonAsciiAsQuestionMarks, false, NamesListed::AsSent},
        {"folder_not_made", Listing::AsStored, true, NamesListed::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ScriptedFtpServer server;
        ScriptedFolderTree tree{server, c.listing};
        tree.MakeFolder("/top");
        if (c.mkdRefused)
            server.On("MKD", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "Permission denied."); });
        CInternetSession session("Marovinde");
        CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);

        EXPECT_EQ(ProbeNamesListed(*connection, "/top", kFileName), c.expected);

        EXPECT_TRUE(tree.Names("/top").empty());
        connection->Close();
    }
}

}  // namespace
