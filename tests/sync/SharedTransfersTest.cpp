// Backups and restores over several connections at once: against real servers the trees come
// back byte for byte and a second run does nothing; against the scripted server the log, the
// boxes and the stops keep the plan's order whatever order the transfers end in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"
#include "sync/LocalTreeHelpers.h"
#include "sync/RestoreFixture.h"

namespace {

using Session = ScriptedFtpServer::Session;
using restore_test::Snapshot;
using local_tree_test::ListingOrder;

std::vector<std::string> Copied(const std::vector<std::string>& lines)
{
    std::vector<std::string> copied;
    for (const std::string& line : lines)
        if (line.starts_with("Copy ") || line.starts_with("Skip ") || line.starts_with("Abort ") ||
            line.starts_with("Connections "))
            copied.push_back(line);
    return copied;
}

// Dates every file of a tree an hour back: a server that lists times to the minute only then
// shows each backed-up copy no older than its file.
void DateBack(const std::string& root)
{
    const timespec hourAgo{time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
}

// What a tree holds: each file's bytes and each folder, by relative path.
std::map<std::string, std::string> Contents(const std::string& root)
{
    std::map<std::string, std::string> contents;
    for (const auto& [path, entry] : Snapshot(root)) contents[path] = entry.isDirectory ? "/" : entry.content;
    return contents;
}

// --- real servers, four connections ---------------------------------------------------------

class SharedTransfersServerTest : public FtpServerTest {};

TEST_P(SharedTransfersServerTest, BackupThenRestoreComeBackByteForByteAndSecondRunsDoNothing)
{
    TempDir local;
    for (int folder = 0; folder < 3; ++folder) {
        MakeDirs(local / ("d" + std::to_string(folder)));
        for (int file = 0; file < 12; ++file)
            WriteFile(local / ("d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt"),
                      std::string(static_cast<std::size_t>(file * 3001 + folder), static_cast<char>('a' + file)));
    }
    WriteFile(local / "big.bin", std::string(3 << 20, 'z'));
    DateBack(local.Path());
    DialogHarness backup(nullptr, false, 4);
    backup.dialog.m_options.keepDays = 30;  // as a profile has it out of the box
    backup.EnterServer(Server().Address(), Server().User(), Server().Password());
    backup.EnterPair(0, local.Path(), Server().ServerPath("tree"));
    backup.dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(backup.view.Infos().empty()) << backup.view.Infos().front();
    const auto copies = [](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Copy "); });
    };
    const std::vector<std::string> first = backup.view.LogLines();
    EXPECT_EQ(copies(first), 37);

    backup.dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(backup.view.Infos().empty()) << backup.view.Infos().front();
    EXPECT_EQ(copies(backup.view.LogLines()), 37) << "the second backup copies nothing";

    TempDir restored;
    DialogHarness restore(nullptr, false, 4);
    restore.EnterServer(Server().Address(), Server().User(), Server().Password());
    restore.EnterPair(0, restored.Path(), Server().ServerPath("tree"));
    restore.view.AnswerQuestions({true});
    restore.dialog.OnCommand(ids::kRestore);
    ASSERT_TRUE(restore.view.Infos().empty()) << restore.view.Infos().front();
    EXPECT_TRUE(Contents(restored.Path()) == Contents(local.Path()));

    // A restore (which empties the log first) of what it just restored copies nothing and
    // asks nothing.
    const std::size_t questions = restore.view.Questions().size();
    restore.dialog.OnCommand(ids::kRestore);
    ASSERT_TRUE(restore.view.Infos().empty()) << restore.view.Infos().front();
    EXPECT_EQ(copies(restore.view.LogLines()), 0) << "the second restore copies nothing";
    EXPECT_EQ(restore.view.Questions().size(), questions);
    EXPECT_TRUE(Contents(restored.Path()) == Contents(local.Path()));
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedTransfersServerTest,
                         testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                                         FtpServerFixture::Kind::ProFtpd, FtpServerFixture::Kind::PureFtpd),
                         FtpServerKindName);

// pyftpdlib (1.5.7) loses track of an active-mode data connection it makes while another
// session makes one, and says "421 Active data channel timed out." 30 s later: with PASSIVE
// off, a pair there keeps to one connection, whatever the setting.
TEST(SharedTransfersActiveMode, PyftpdlibWithPassiveOffIsServedOverOneConnection)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Pyftpdlib);
    if (!why.empty()) GTEST_SKIP() << why;
    const FtpServerFixture server;
    TempDir local;
    for (int file = 0; file < 12; ++file)
        WriteFile(local / ("d" + std::to_string(file % 3) + "/f" + std::to_string(file)), std::string(1000 + file, 'a'));
    DialogHarness backup(nullptr, false, 4);
    backup.EnterServer(server.Address(), server.User(), server.Password(), false);
    backup.EnterPair(0, local.Path(), "/tree");
    backup.dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(backup.view.Infos().empty()) << backup.view.Infos().front();

    TempDir restored;
    DialogHarness restore(nullptr, false, 4);
    restore.EnterServer(server.Address(), server.User(), server.Password(), false);
    restore.EnterPair(0, restored.Path(), "/tree");
    restore.dialog.OnCommand(ids::kRestore);
    ASSERT_TRUE(restore.view.Infos().empty()) << restore.view.Infos().front();
    EXPECT_TRUE(Contents(restored.Path()) == Contents(local.Path()));
}

// --- the scripted server, several sessions at once --------------------------------------

// Stores that take longer the earlier their file comes, so the transfers end in the reverse
// of the plan's order; refused names are refused with 553 after the same wait.
class SharedTransfersScriptedTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.ServeAtOnce(4);
        for (const char* name : {"a", "b", "c", "d", "e", "f"}) WriteFile(local / (std::string(name) + ".txt"), name);
        harness.EnterServer(server.Address(), "test", "secret");
        harness.EnterPair(0, local.Path(), "/top");
    }

    // Each store waits waitMs(name) before it takes the data; refused(name) answers 553.
    void SlowStores(std::function<int(const std::string&)> waitMs,
                    std::function<bool(const std::string&)> refused = [](const std::string&) { return false; })
    {
        server.On("STOR", [waitMs, refused, builtIn = server.BuiltIn("STOR"), this](Session& s, const std::string& path) {
            {
                std::lock_guard lock(m_mutex);
                m_storeSessions.push_back(s.Number());
            }
            const std::string name = path.substr(path.find(".", 2) + 1, 1);  // "//.a.txt.~..." -> "a"
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(name)));
            if (refused(name))
                s.Reply(553, "Could not create file.");
            else
                builtIn(s, path);
        });
    }

    std::vector<std::string> CopyLinesInPlanOrder() const
    {
        std::vector<std::string> lines;
        for (const std::string& name : ListingOrder(local.Path())) lines.push_back("Copy //" + name);
        return lines;
    }

    ScriptedFtpServer server;
    TempDir local;
    DialogHarness harness{nullptr, false, 4};
    std::mutex m_mutex;
    std::vector<int> m_storeSessions;
};

TEST_F(SharedTransfersScriptedTest, LogsInThePlansOrderWhateverOrderTheStoresEndIn)
{
    const std::vector<std::string> order = ListingOrder(local.Path());
    SlowStores([order](const std::string& name) {
        const auto at = std::find(order.begin(), order.end(), name + ".txt") - order.begin();
        return static_cast<int>(300 - 50 * at);
    });

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(Copied(harness.view.LogLines()), CopyLinesInPlanOrder());
    for (const std::string& name : order) EXPECT_EQ(server.StoredFile("//" + name), name.substr(0, 1));
    std::vector<int> sessions = m_storeSessions;
    std::sort(sessions.begin(), sessions.end());
    sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
    EXPECT_GE(sessions.size(), 3u) << "the stores went over several connections";
    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 6);
}

TEST_F(SharedTransfersScriptedTest, TheFirstFailureInThePlansOrderShowsItsBoxAfterTheOthersEnd)
{
    const std::vector<std::string> order = ListingOrder(local.Path());
    // The second file of the plan fails slowly, the fourth at once: the box is the second's.
    SlowStores([order](const std::string& name) { return name + ".txt" == order[1] ? 400 : 20; },
               [order](const std::string& name) { return name + ".txt" == order[1] || name + ".txt" == order[3]; });

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"PutFile Error //" + order[1]}));
    EXPECT_EQ(server.StoredFile("//" + order[0]), order[0].substr(0, 1)) << "what went before it is in place";
    const std::vector<std::string> lines = harness.view.LogLines();
    EXPECT_EQ(lines.back(), "End of Backup");
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Remove "); }))
        << "the pair stopped before its removals";
}

TEST_F(SharedTransfersScriptedTest, AStopWithFourStoresInFlightRemovesEveryTemporaryCopy)
{
    // Four further connections, each with a store under way when Exit is pressed.
    harness.dialog.m_options.connections = 5;
    server.ServeAtOnce(5);
    SlowStores([](const std::string&) { return 400; });
    // Exit once four stores are under way.
    std::atomic<bool> pressed{false};
    for (int pump = 1; pump < 400; ++pump)
        harness.view.AtPump(pump, [&] {
            std::lock_guard lock(m_mutex);
            if (!pressed && m_storeSessions.size() >= 4) {
                pressed = true;
                harness.dialog.OnCommand(ids::kCancel);
            }
        });

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_TRUE(pressed);
    const std::vector<std::string> commands = server.Commands();
    std::vector<std::string> stored, removed;
    for (const std::string& line : commands) {
        if (line.starts_with("STOR ")) stored.push_back(line.substr(5));
        if (line.starts_with("DELE ")) removed.push_back(line.substr(5));
    }
    std::sort(stored.begin(), stored.end());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, stored) << "every temporary copy begun is removed";
    EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), [](const std::string& l) { return l.starts_with("RNTO "); }))
        << "no copy took a file's place";
    EXPECT_TRUE(harness.view.Infos().empty());
    const std::vector<std::string> lines = harness.view.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Abort Remove "); }),
              static_cast<std::ptrdiff_t>(stored.size()));
}

TEST_F(SharedTransfersScriptedTest, AServerTakingTwoLoginsIsUsedWithThoseAndSaysSoOnce)
{
    server.ServeAtOnce(2);
    SlowStores([](const std::string&) { return 50; });

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty());
    const std::vector<std::string> lines = harness.view.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connections 2 of 4: 421 Too many connections."), 1);
    for (const std::string& name : ListingOrder(local.Path())) EXPECT_EQ(server.StoredFile("//" + name), name.substr(0, 1));
}

// A further connection whose session the server ends during a store (here each of them, at
// its first, without a word) logs in once more and sends the file again.
TEST_F(SharedTransfersScriptedTest, AFurtherConnectionWhoseSessionEndsLogsInAgainAndSendsTheFileOnceMore)
{
    server.ServeAtOnce(8);
    server.On("STOR", [builtIn = server.BuiltIn("STOR")](Session& s, const std::string& path) {
        // Sessions 2 to 4 are the further connections' first logins (the walk's is the first).
        if (s.Number() >= 2 && s.Number() <= 4) {
            s.CloseControl();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        builtIn(s, path);
    });

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    for (const std::string& name : ListingOrder(local.Path())) EXPECT_EQ(server.StoredFile("//" + name), name.substr(0, 1));
    const std::vector<std::string> lines = harness.view.LogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Login Again ("); }));
}

// Exit pressed while a question is open, here the one before a mass change, with the pair's
// further connections logged in or logging in: whatever the answer, nothing after the
// question acts on the server, every old copy stays as it was, and the run ends as stopped.
TEST_F(SharedTransfersScriptedTest, AStopDuringAQuestionActsOnNothingAfterIt)
{
    // Every file is on the server in an older form: replacing all of them is asked about first.
    std::string listing;
    for (char name = 'a'; name <= 'x'; ++name) {
        const std::string file = std::string(1, name) + ".txt";
        if (name > 'f') WriteFile(local / file, std::string(1, name));
        listing += "-rw-r--r-- 1 u g 5 Jan 01 2020 " + file + "\r\n";
        server.Store("//" + file, "old " + std::string(1, name));
    }
    server.SetListing(listing);
    SlowStores([](const std::string&) { return 50; });
    harness.view.OnQuestion([this](const std::string&) { harness.dialog.OnCommand(ids::kCancel); });

    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered Yes" : "answered No");
        harness.view.ClearRecords();
        const std::size_t commandsBefore = server.Commands().size();
        harness.view.AnswerQuestions({answer});

        harness.dialog.OnCommand(ids::kOk);

        ASSERT_EQ(harness.view.Questions().size(), 1u);
        EXPECT_NE(harness.view.Questions()[0].find("24 個を置き換えるか削除します"), std::string::npos);
        const std::vector<std::string> commands = server.Commands();
        for (std::size_t n = commandsBefore; n < commands.size(); ++n)
            for (const char* verb : {"STOR ", "APPE ", "DELE ", "RNFR ", "RNTO ", "MKD ", "RMD ", "MFMT ", "SITE "})
                EXPECT_FALSE(commands[n].starts_with(verb)) << commands[n];
        for (char name = 'a'; name <= 'x'; ++name)
            EXPECT_EQ(server.StoredFile("//" + std::string(1, name) + ".txt"), "old " + std::string(1, name));
        EXPECT_TRUE(harness.view.Infos().empty());
        EXPECT_EQ(Copied(harness.view.LogLines()), std::vector<std::string>{});
        EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
        EXPECT_EQ(harness.dialog.m_nRunState, kRunIdle);
    }
}

}  // namespace
