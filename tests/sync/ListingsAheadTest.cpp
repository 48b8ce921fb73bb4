// Folder listings fetched ahead on the pair's further connections: the walk takes each where it
// enters its folder, so the log, the boxes and the stops come as with one connection, whatever
// order the listings end in; a listing refused there is that folder's "List Error", never an
// empty folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFolderTree.h"
#include "support/ScriptedFtpServer.h"
#include "support/SshServer.h"
#include "support/TempDir.h"
#include "sync/LocalTreeHelpers.h"

namespace {

using Session = ScriptedFtpServer::Session;
using Refusal = std::optional<std::pair<int, std::string>>;

constexpr int kFolders = 6;

std::string Sub(int n) { return "s" + std::to_string(n); }

// A pair whose server copy is current: /top holds a.txt and the folders s0..s5, each with a
// file, and the server copies are an hour newer than the local files. The server also holds
// /top/zz.txt, which only a removal pass that runs would remove.
class ListingsAheadTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.ServeAtOnce(4);
        const std::int64_t now = std::time(nullptr);
        const timespec hourAgo{now - 3600, 0};
        WriteFile(local / "a.txt", "a");
        tree.PutFile("/top/a.txt", "a", now);
        for (int n = 0; n < kFolders; ++n) {
            MakeDirs(local / Sub(n));
            WriteFile(local / (Sub(n) + "/f.txt"), Sub(n));
            tree.PutFile("/top/" + Sub(n) + "/f.txt", Sub(n), now);
        }
        const timespec times[2] = {hourAgo, hourAgo};
        utimensat(AT_FDCWD, (local / "a.txt").c_str(), times, 0);
        for (int n = 0; n < kFolders; ++n) utimensat(AT_FDCWD, (local / (Sub(n) + "/f.txt")).c_str(), times, 0);
        tree.PutFile("/top/zz.txt", "z", now);
    }

    // Runs a backup over connections and returns its log lines.
    std::vector<std::string> Backup(int connections)
    {
        DialogHarness harness(nullptr, false, connections);
        harness.EnterServer(server.Address(), "test", "secret");
        harness.EnterPair(0, local.Path(), "/top");
        harness.dialog.OnCommand(ids::kOk);
        infos = harness.view.Infos();
        return harness.view.LogLines();
    }

    // Listings of the folders beneath /top wait waitMs(folder) on the further connections,
    // or are refused by refused(folder); the pair's own folder waits long enough for the
    // further connections to have logged in before the walk plans it. Who listed what is kept.
    void ScriptListings(std::function<int(Session&, const std::string&)> waitMs,
                        std::function<Refusal(const std::string&)> refused)
    {
        tree.Before("LIST", [this, waitMs, refused](Session& s, const std::string& folder) -> Refusal {
            if (folder == "/top") {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return std::nullopt;
            }
            {
                std::lock_guard lock(mutex);
                listedOn.emplace_back(folder, s.Number());
            }
            if (s.Number() == 1) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(s, folder)));
            return refused(folder);
        });
    }

    std::set<int> FurtherSessionsListing()
    {
        std::lock_guard lock(mutex);
        std::set<int> sessions;
        for (const auto& [folder, session] : listedOn)
            if (session != 1) sessions.insert(session);
        return sessions;
    }

    // What the server's threads touch outlives them.
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> listedOn;
    std::atomic<int> waiting{0};        // listings held up
    std::atomic<int> endedByClient{0};  // of them, those the client ended
    std::atomic<int> heldOut{0};        // and those it did not
    ScriptedFtpServer server;
    ScriptedFolderTree tree{server, ScriptedFolderTree::Listing::AsStored};
    TempDir local;
    std::vector<std::string> infos;
};

std::vector<std::string> CheckDirs(const std::vector<std::string>& lines)
{
    std::vector<std::string> dirs;
    for (const std::string& line : lines)
        if (line.starts_with("CheckDir ")) dirs.push_back(line);
    return dirs;
}

TEST_F(ListingsAheadTest, ListingsFetchedOnFurtherConnectionsLeaveTheLogAsOneConnectionWritesIt)
{
    // A level deeper, listed ahead by guess from its folder's listing, and a server-only
    // folder there, guessed too but removed rather than entered.
    const auto serverOnly = [this] {
        tree.PutFile("/top/zz.txt", "z", std::time(nullptr));
        tree.PutFile("/top/s0/gone/x.txt", "x", std::time(nullptr));
    };
    for (int n = 0; n < kFolders; ++n) {
        MakeDirs(local / (Sub(n) + "/in"));
        tree.MakeFolder("/top/" + Sub(n) + "/in");
    }
    serverOnly();
    const std::vector<std::string> alone = Backup(1);
    ASSERT_TRUE(infos.empty()) << infos.front();
    serverOnly();
    // The earlier a folder comes in the plan, the longer its listing takes.
    const std::vector<std::string> order = local_tree_test::ListingOrder(local.Path());
    ScriptListings(
        [order](Session&, const std::string& folder) {
            const auto at = std::find(order.begin(), order.end(), folder.substr(folder.rfind('/') + 1)) - order.begin();
            return static_cast<int>(40 * (static_cast<std::ptrdiff_t>(order.size()) - at));
        },
        [](const std::string&) { return Refusal(); });

    const std::vector<std::string> shared = Backup(4);

    ASSERT_TRUE(infos.empty()) << infos.front();
    EXPECT_EQ(shared, alone);
    EXPECT_EQ(CheckDirs(shared).size(), static_cast<std::size_t>(2 * kFolders + 1));
    EXPECT_FALSE(tree.IsFolder("/top/s0/gone"));
    EXPECT_GE(FurtherSessionsListing().size(), 2u) << "the folders were listed on further connections";
    EXPECT_FALSE(tree.IsFile("/top/zz.txt")) << "the removal pass ran as ever";
}

TEST_F(ListingsAheadTest, ManyFoldersGuessedWhileTheWalkWaitsLeaveTheLogAsOneConnectionWritesIt)
{
    // Each folder's listing, fetched ahead while the walk waits for another, shows a hundred
    // folders to guess.
    for (int n = 0; n < kFolders; ++n)
        for (int inner = 0; inner < 100; ++inner) {
            const std::string folder = Sub(n) + "/in" + std::to_string(inner);
            MakeDirs(local / folder);
            tree.MakeFolder("/top/" + folder);
        }
    const std::vector<std::string> alone = Backup(1);
    ASSERT_TRUE(infos.empty()) << infos.front();
    tree.PutFile("/top/zz.txt", "z", std::time(nullptr));
    ScriptListings([](Session&, const std::string& folder) { return folder.find("/in") == std::string::npos ? 30 : 0; },
                   [](const std::string&) { return Refusal(); });

    EXPECT_EQ(Backup(4), alone);
    ASSERT_TRUE(infos.empty()) << infos.front();
}

TEST_F(ListingsAheadTest, AListingRefusedOnAFurtherConnectionIsThatFoldersListErrorAndNothingIsRemoved)
{
    const std::vector<std::string> order = local_tree_test::ListingOrder(local.Path());
    std::vector<std::string> folders;  // the sub-folders in the plan's order
    for (const std::string& name : order)
        if (name != "a.txt") folders.push_back(name);
    const std::string refused = "/top/" + folders[1];
    tree.PutFile(refused + "/gone.txt", "g", std::time(nullptr));
    ScriptListings([](Session&, const std::string&) { return 20; },
                   [refused](const std::string& folder) {
                       return folder == refused ? Refusal({550, "Permission denied."}) : Refusal();
                   });

    const std::vector<std::string> lines = Backup(4);

    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(std::any_of(listedOn.begin(), listedOn.end(),
                                [&](const auto& listed) { return listed.first == refused && listed.second != 1; }))
            << "the refused folder was listed on a further connection";
    }
    EXPECT_EQ(infos, (std::vector<std::string>{"List Error " + refused + "\n550 Permission denied."}));
    EXPECT_EQ(CheckDirs(lines), (std::vector<std::string>{"CheckDir /top", "CheckDir /top/" + folders[0],
                                                           "CheckDir " + refused}))
        << "the walk stopped at the folder, in its place";
    EXPECT_EQ(lines.back(), "End of Backup");
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Copy "); }))
        << "the folder was not taken for an empty one";
    EXPECT_TRUE(tree.IsFile("/top/zz.txt"));
    EXPECT_TRUE(tree.IsFile(refused + "/gone.txt"));
    for (const std::string& command : server.Commands())
        EXPECT_FALSE(command.starts_with("RMD ") || command.starts_with("DELE /top")) << command;
}

TEST_F(ListingsAheadTest, AStopWhileListingsAreInFlightEndsThemAndRemovesNothing)
{
    ScriptListings(
        // Held until the client aborts the listing or goes, for far less than it would wait.
        [this](Session& s, const std::string&) {
            ++waiting;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool ended = false;
            while (!ended && std::chrono::steady_clock::now() < giveUp) ended = s.ControlHasInput(10);
            ++(ended ? endedByClient : heldOut);
            return 0;
        },
        // By then the client has gone: no data connection is waited for.
        [](const std::string&) { return Refusal({426, "Connection closed; transfer aborted."}); });
    DialogHarness harness(nullptr, false, 4);
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");
    bool pressed = false;
    // The walk's own connection lists as it goes, so on a loaded machine it may have entered
    // folders of its own before the further connections' listings are all held.
    std::size_t enteredBeforeTheStop = 0;
    for (int pump = 1; pump < 2000; ++pump)
        harness.view.AtPump(pump, [&] {
            if (!pressed && waiting >= 3) {
                pressed = true;
                enteredBeforeTheStop = CheckDirs(harness.view.LogLines()).size();
                harness.dialog.OnCommand(ids::kCancel);
            }
        });

    harness.dialog.OnCommand(ids::kOk);
    while (endedByClient + heldOut < waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    ASSERT_TRUE(pressed);
    EXPECT_EQ(endedByClient, waiting) << "the stop ended every listing under way";
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> lines = harness.view.LogLines();
    EXPECT_EQ(lines.back(), "End of Backup");
    EXPECT_EQ(CheckDirs(lines).size(), enteredBeforeTheStop) << "no folder was entered after the stop";
    EXPECT_TRUE(tree.IsFile("/top/zz.txt"));
    for (int n = 0; n < kFolders; ++n) EXPECT_TRUE(tree.IsFile("/top/" + Sub(n) + "/f.txt"));
}

// Over sftp:// the folders are listed ahead too, on connections that took the host key the
// first login recorded: the runs read as with one connection, and the restore comes back whole.
TEST(ListingsAheadOverSftp, FourConnectionsBackUpAndRestoreAsOneDoes)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    TempDir disk;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 3; ++b) {
            const std::string file = disk / ("local/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f.txt");
            WriteFile(file, std::to_string(a * 10 + b));
            SetFileTime(file, 1600000000);
        }
    const auto run = [&](int connections, int command, const std::string& local) {
        DialogHarness harness(nullptr, false, connections);
        harness.EnterServer(server.Address(), server.User(), "", true, 2);
        harness.EnterPair(0, local, server.ServerPath("backup"));
        harness.view.AnswerQuestions({true});  // the host key, at the first login
        // The walk's first steps are slow, so the further logins (SSH's take a while) are in
        // before the walk has gone far.
        for (int pump = 1; pump <= 10; ++pump)
            harness.view.AtPump(pump, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        harness.dialog.OnCommand(command);
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        return harness.view.LogLines();
    };
    run(1, ids::kOk, disk / "local");
    const std::vector<std::string> alone = run(1, ids::kOk, disk / "local");

    EXPECT_EQ(run(4, ids::kOk, disk / "local"), alone);
    TempDir restored;
    run(4, ids::kRestore, restored.Path());
    EXPECT_EQ(TreeOf(restored.Path()), TreeOf(disk / "local"));
}

}  // namespace
