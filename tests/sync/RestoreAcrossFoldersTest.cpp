// A restore over several connections: downloads go on while the walk enters the folders that
// follow, and still the log keeps the plan's order, the first failure in that order is the box,
// and a question waits for what comes before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFolderTree.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "sync/LocalTreeHelpers.h"

namespace {

using Session = ScriptedFtpServer::Session;
using Refusal = std::optional<std::pair<int, std::string>>;

const std::vector<std::string> kFolders = {"a", "b", "c", "d"};
const std::vector<std::string> kFiles = {"f1", "f2", "f3"};

// The server holds /top/a../top/d with three files each. The restore goes from the last
// listed row to the first: d first, and in d, f3 first.
class RestoreAcrossFoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.ServeAtOnce(4);
        for (const std::string& folder : kFolders)
            for (const std::string& file : kFiles)
                tree.PutFile("/top/" + folder + "/" + file, folder + file + std::string(1000, 'x'), std::time(nullptr) - 3600);
    }

    // RETR of path waits waitMs(path), then is refused where refused(path) says; each start
    // and end is kept in order.
    void ScriptRetrieves(std::function<int(const std::string&)> waitMs, std::function<Refusal(const std::string&)> refused)
    {
        tree.Before("RETR", [this, waitMs, refused](Session&, const std::string& path) {
            Note("start " + path);
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(path)));
            Note("end " + path);
            return refused(path);
        });
    }

    void Note(const std::string& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }

    std::ptrdiff_t At(const std::string& event)
    {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) - events.begin();
    }

    // Restores /top into target over connections.
    void Restore(DialogHarness& harness, const std::string& target)
    {
        harness.EnterServer(server.Address(), "test", "secret");
        harness.EnterPair(0, target, "/top");
        harness.dialog.OnCommand(ids::kRestore);
    }

    // What the server's threads touch outlives them.
    std::mutex mutex;
    std::vector<std::string> events;
    ScriptedFtpServer server;
    ScriptedFolderTree tree{server, ScriptedFolderTree::Listing::AsStored};
};

TEST_F(RestoreAcrossFoldersTest, DownloadsGoOnIntoTheFoldersThatFollowAndTheLogStaysAsWithOneConnection)
{
    TempDir alone;
    DialogHarness one(nullptr, false, 1);
    Restore(one, alone.Path());
    ASSERT_TRUE(one.view.Infos().empty()) << one.view.Infos().front();
    // d's first file takes long: what follows it in c and beyond need not wait for it.
    ScriptRetrieves([](const std::string& path) { return path == "/top/d/f3" ? 600 : 0; },
                    [](const std::string&) { return Refusal(); });

    TempDir shared;
    DialogHarness four(nullptr, false, 4);
    Restore(four, shared.Path());

    ASSERT_TRUE(four.view.Infos().empty()) << four.view.Infos().front();
    std::vector<std::string> expected = one.view.LogLines();
    for (std::string& line : expected)
        if (const std::size_t at = line.find(alone.Path()); at != std::string::npos)
            line.replace(at, alone.Path().size(), shared.Path());
    EXPECT_EQ(four.view.LogLines(), expected);
    for (const std::string& folder : kFolders)
        for (const std::string& file : kFiles)
            EXPECT_EQ(ReadFile(shared / (folder + "/" + file)), folder + file + std::string(1000, 'x')) << folder << "/" << file;
    EXPECT_LT(At("start /top/c/f3"), At("end /top/d/f3")) << "c's files came while d's first was still on its way";
}

TEST_F(RestoreAcrossFoldersTest, EachFolderIsListedOnceThoughItsListingWasGuessed)
{
    for (const std::string& folder : kFolders)
        for (const std::string& inner : {"x", "y"})
            tree.PutFile("/top/" + folder + "/" + inner + "/g", folder + inner, std::time(nullptr) - 3600);
    std::map<std::string, int> listings;
    tree.Before("LIST", [&](Session&, const std::string& folder) {
        std::lock_guard lock(mutex);
        ++listings[folder];
        return Refusal();
    });
    TempDir target;
    DialogHarness four(nullptr, false, 4);

    Restore(four, target.Path());

    ASSERT_TRUE(four.view.Infos().empty()) << four.view.Infos().front();
    std::lock_guard lock(mutex);
    EXPECT_EQ(listings.size(), 1 + kFolders.size() * 3);
    for (const auto& [folder, count] : listings) EXPECT_EQ(count, 1) << folder;
    EXPECT_EQ(ReadFile(target / "a/y/g"), "ay");
}

TEST_F(RestoreAcrossFoldersTest, AFailedDownloadIsTheBoxThoughTheWalkWentOnAndFailedLater)
{
    ScriptRetrieves([](const std::string& path) { return path == "/top/d/f3" ? 300 : 0; },
                    [](const std::string& path) { return path == "/top/d/f3" ? Refusal({550, "Permission denied."}) : Refusal(); });
    tree.Before("LIST", [](Session&, const std::string& folder) {
        return folder == "/top/b" ? Refusal({550, "Permission denied."}) : Refusal();
    });
    TempDir target;
    DialogHarness four(nullptr, false, 4);

    Restore(four, target.Path());

    ASSERT_EQ(four.view.Infos().size(), 1u);
    EXPECT_TRUE(four.view.Infos().front().starts_with("GetFile Error " + target.Path() + "/d/f3"))
        << four.view.Infos().front();
    EXPECT_FALSE(std::filesystem::exists(target / "d/f3"));
    EXPECT_FALSE(std::filesystem::exists(target / "a")) << "the walk stopped at the failure";
}

// The failure is judged by the file's listed name after the walk has left its folder (and
// freed that folder's listing): a name the server shows under question marks is passed over
// with its log line, as with one connection, and the rest is restored.
TEST_F(RestoreAcrossFoldersTest, AFailedDownloadJudgedAfterTheWalkLeftItsFolderKeepsItsName)
{
    tree.PutFile("/top/d/f?3", "unreachable", std::time(nullptr) - 3600);
    ScriptRetrieves([](const std::string& path) { return path == "/top/d/f?3" ? 300 : 0; },
                    [](const std::string& path) { return path == "/top/d/f?3" ? Refusal({550, "No such file."}) : Refusal(); });
    TempDir target;
    DialogHarness four(nullptr, false, 4);

    Restore(four, target.Path());

    EXPECT_TRUE(four.view.Infos().empty()) << four.view.Infos().front();
    const std::vector<std::string> lines = four.view.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Not Restored (name not listed as stored) /top/d/f?3"), lines.end());
    EXPECT_LT(At("end /top/c/f3"), At("end /top/d/f?3")) << "the walk was in the next folder by the failure";
    EXPECT_FALSE(std::filesystem::exists(target / "d/f?3"));
    for (const std::string& folder : kFolders)
        for (const std::string& file : kFiles)
            EXPECT_EQ(ReadFile(target / (folder + "/" + file)), folder + file + std::string(1000, 'x')) << folder << "/" << file;
}

TEST_F(RestoreAcrossFoldersTest, AQuestionWaitsForTheDownloadsBeforeItAndIsNotAskedAfterAFailure)
{
    TempDir target;
    MakeDirs(target / "c");
    WriteFile(target / "c/mine.txt", "mine");
    // Asked: the file before it in the plan is there by then.
    {
        ScriptRetrieves([](const std::string& path) { return path == "/top/d/f3" ? 300 : 0; },
                        [](const std::string&) { return Refusal(); });
        DialogHarness four(nullptr, false, 4);
        bool doneBeforeIt = false;
        four.view.OnQuestion([&](const std::string&) { doneBeforeIt = std::filesystem::exists(target / "d/f3"); });
        four.view.AnswerQuestions({false});
        Restore(four, target.Path());
        ASSERT_TRUE(four.view.Infos().empty()) << four.view.Infos().front();
        ASSERT_EQ(four.view.Questions().size(), 1u);
        EXPECT_TRUE(doneBeforeIt);
    }
    // Not asked: that file failed.
    std::filesystem::remove_all(target / "d");
    ScriptRetrieves([](const std::string& path) { return path == "/top/d/f3" ? 300 : 0; },
                    [](const std::string& path) { return path == "/top/d/f3" ? Refusal({550, "Permission denied."}) : Refusal(); });
    DialogHarness four(nullptr, false, 4);
    Restore(four, target.Path());
    EXPECT_EQ(four.view.Infos().size(), 1u);
    EXPECT_TRUE(four.view.Questions().empty());
    EXPECT_EQ(ReadFile(target / "c/mine.txt"), "mine");
}

// Exit pressed while a question is open (c's file that the server lacks), d's slow download
// handed out before it: whatever the answer, nothing after the question acts (the file asked
// about stays, b keeps its old copy and a is not made), no temporary copy is left, and the
// run ends as stopped, without a box.
TEST_F(RestoreAcrossFoldersTest, AStopDuringAQuestionActsOnNothingAfterIt)
{
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered Yes" : "answered No");
        TempDir target;
        MakeDirs(target / "c");
        WriteFile(target / "c/mine.txt", "mine");
        MakeDirs(target / "b");
        WriteFile(target / "b/f1", "old");
        ScriptRetrieves([](const std::string& path) { return path == "/top/d/f3" ? 300 : 0; },
                        [](const std::string&) { return Refusal(); });
        DialogHarness four(nullptr, false, 4);
        four.view.OnQuestion([&four](const std::string&) { four.dialog.OnCommand(ids::kCancel); });
        four.view.AnswerQuestions({answer});

        Restore(four, target.Path());

        ASSERT_EQ(four.view.Questions().size(), 1u);
        EXPECT_NE(four.view.Questions()[0].find("mine.txt"), std::string::npos) << four.view.Questions()[0];
        EXPECT_TRUE(four.view.Infos().empty());
        EXPECT_TRUE(std::filesystem::exists(target / "c/mine.txt"));
        EXPECT_EQ(local_tree_test::ListingOrder(target / "b"), std::vector<std::string>{"f1"});
        EXPECT_EQ(ReadFile(target / "b/f1"), "old");
        EXPECT_FALSE(std::filesystem::exists(target / "a"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target.Path()))
            EXPECT_EQ(entry.path().filename().string().find("~marovinde"), std::string::npos) << entry.path();
        EXPECT_EQ(four.view.LogLines().back(), "End of Restor");
        EXPECT_EQ(four.dialog.m_nRunState, kRunIdle);
    }
}

}  // namespace
