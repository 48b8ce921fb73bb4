// An upload never leaves the server without a complete copy of the file: it is stored under a
// temporary name and renamed onto the file's own name only when it is complete and the local
// file did not change meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/InternetSession.h"
#include "platform/TemporaryName.h"
#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"

namespace {

std::string Chunks(std::size_t count, char fill) { return std::string(count * 16384, fill); }

void AppendTo(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

class AtomicUploadTest : public FtpServerTest {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        if (IsSkipped()) return;
        m_pConnection = m_session.GetFtpConnection(Server().Address(), Server().User(), Server().Password(), 0, true);
        harness.dialog.m_nRunState = kRunRunning;
    }
    int Upload(const std::string& name, std::uint64_t size)
    {
        return harness.dialog.UploadFile(m_pConnection, local / name, Server().ServerPath(name), size);
    }
    std::vector<std::string> ServerNames() { return ListingOrder(Server().Root()); }
    static std::vector<std::string> ListingOrder(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        return names;
    }

    TempDir local;
    DialogHarness harness;

private:
    CInternetSession m_session{"Marovinde"};
    CFtpConnection* m_pConnection = nullptr;
};

// Every server here renames onto an existing file (vsftpd, pure-ftpd and pyftpdlib all do).
TEST_P(AtomicUploadTest, ACompleteUploadTakesThePlaceOfThePreviousCopy)
{
    Server().PutFile("f", "previous");
    WriteFile(local / "f", Chunks(2, 'n'));

    ASSERT_EQ(Upload("f", 2 * 16384), 1);

    EXPECT_EQ(Server().ReadFile("f"), Chunks(2, 'n'));
    EXPECT_EQ(ServerNames(), (std::vector<std::string>{"f"}));
}

TEST_P(AtomicUploadTest, AStoppedUploadLeavesThePreviousCopyAsItWas)
{
    Server().PutFile("f", "previous");
    WriteFile(local / "f", Chunks(5, 'n'));
    harness.view.PressAtPump(2, ids::kCancel);

    ASSERT_EQ(Upload("f", 5 * 16384), 1);

    EXPECT_EQ(Server().ReadFile("f"), "previous");
    EXPECT_EQ(ServerNames(), (std::vector<std::string>{"f"})) << "the temporary copy is gone";
}

TEST_P(AtomicUploadTest, AFileChangedWhileItIsSentIsSentOnceMore)
{
    Server().PutFile("f", "previous");
    WriteFile(local / "f", Chunks(3, 'a'));
    harness.view.AtPump(1, [this] { AppendTo(local / "f", "tail"); });

    ASSERT_EQ(Upload("f", 3 * 16384), 1);

    EXPECT_EQ(Server().ReadFile("f"), Chunks(3, 'a') + "tail");
    EXPECT_EQ(ServerNames(), (std::vector<std::string>{"f"}));
    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 3 * 16384 + 4) << "only the sending put in place counts";
}

TEST_P(AtomicUploadTest, AFileThatChangesAtEverySendingFailsAndLeavesThePreviousCopy)
{
    Server().PutFile("f", "previous");
    WriteFile(local / "f", Chunks(3, 'a'));
    // A byte more during the first chunk of each sending: the first sending then moves four
    // chunks (pumps 1 to 4), and the second begins at pump 5.
    for (const int pump : {1, 5}) harness.view.AtPump(pump, [this] { AppendTo(local / "f", "+"); });

    EXPECT_EQ(Upload("f", 3 * 16384), 0);

    EXPECT_EQ(Server().ReadFile("f"), "previous");
    EXPECT_EQ(ServerNames(), (std::vector<std::string>{"f"}));
    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 0);
    EXPECT_EQ(harness.dialog.TransferFailureBox("PutFile Error /f"),
              std::string("PutFile Error /f\n") + TransferFailureReason(TransferFailure::SourceChanged))
        << "the box says why";
}

// A file saved over by a rename keeps its size and may keep its time: the name then leads to
// another file than the one sent.
TEST_P(AtomicUploadTest, AFileReplacedUnderItsNameWhileItIsSentIsSentOnceMore)
{
    WriteFile(local / "f", Chunks(2, 'a'));
    WriteFile(local / "g", Chunks(2, 'b'));
    harness.view.AtPump(1, [this] { std::filesystem::rename(local / "g", local / "f"); });

    ASSERT_EQ(Upload("f", 2 * 16384), 1);

    EXPECT_EQ(Server().ReadFile("f"), Chunks(2, 'b'));
}

INSTANTIATE_TEST_SUITE_P(Servers, AtomicUploadTest,
                         testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                                         FtpServerFixture::Kind::PureFtpd, FtpServerFixture::Kind::ProFtpd),
                         FtpServerKindName);

// Uploads against the scripted server, to see every command.
class AtomicUploadScriptedTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_pConnection = m_session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
        harness.dialog.m_nRunState = kRunRunning;
        WriteFile(local / "up", "content");
    }
    int Upload() { return harness.dialog.UploadFile(m_pConnection, local / "up", "/dir/up", 7); }
    std::vector<std::string> Transfer()
    {
        std::vector<std::string> commands = MaskTemporaryTokens(server.Commands());
        std::erase_if(commands, [](const std::string& c) {
            return !(c.starts_with("STOR") || c.starts_with("RNFR") || c.starts_with("RNTO") || c.starts_with("DELE"));
        });
        return commands;
    }

    ScriptedFtpServer server;
    TempDir local;
    DialogHarness harness;

private:
    CInternetSession m_session{"Marovinde"};

protected:
    CFtpConnection* m_pConnection = nullptr;
};

TEST_F(AtomicUploadScriptedTest, TheCompleteCopyIsRenamedOntoTheFilesName)
{
    ASSERT_EQ(Upload(), 1);

    EXPECT_EQ(Transfer(), (std::vector<std::string>{"STOR /dir/.up.~marovinde-*", "RNFR /dir/.up.~marovinde-*",
                                                    "RNTO /dir/up"}));
    EXPECT_EQ(server.StoredFile("/dir/up"), "content");
}

TEST_F(AtomicUploadScriptedTest, ARenameThatFailsAltogetherRemovesOnlyTheTemporaryCopy)
{
    server.On("RNFR", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "Permission denied."); });

    EXPECT_EQ(Upload(), 0);

    // RNTO waits for the copy's size to be answered, with RNFR's refusal: it is not sent.
    EXPECT_EQ(Transfer(), (std::vector<std::string>{"STOR /dir/.up.~marovinde-*", "RNFR /dir/.up.~marovinde-*",
                                                    "DELE /dir/.up.~marovinde-*"}))
        << "the previous copy is not removed for a rename that cannot be done";
    EXPECT_EQ(server.StoredFile("/dir/up"), "");
    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 0);
}

// A server that does not implement RNFR (500, 502) renames nothing: its uploads go straight
// under the file's name, the log says once that they are not atomic, and the connection
// tries no rename again.
TEST_F(AtomicUploadScriptedTest, AServerThatRenamesNothingHasFilesStoredStraightUnderTheirNames)
{
    for (const int code : {502, 500}) {
        SCOPED_TRACE(code);
        ScriptedFtpServer noRename;
        noRename.On("RNFR", [code](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(code, "Not implemented."); });
        CInternetSession session("Marovinde");
        CFtpConnection* connection = session.GetFtpConnection(noRename.Address(), "test", "secret", 0, true);
        DialogHarness run;
        run.dialog.m_nRunState = kRunRunning;

        ASSERT_EQ(run.dialog.UploadFile(connection, local / "up", "/dir/up", 7), 1);
        ASSERT_EQ(run.dialog.UploadFile(connection, local / "up", "/dir/again", 7), 1);

        std::vector<std::string> transfer = MaskTemporaryTokens(noRename.Commands());
        std::erase_if(transfer, [](const std::string& c) {
            return !(c.starts_with("STOR") || c.starts_with("RNFR") || c.starts_with("RNTO") || c.starts_with("DELE"));
        });
        EXPECT_EQ(transfer, (std::vector<std::string>{"STOR /dir/.up.~marovinde-*", "RNFR /dir/.up.~marovinde-*",
                                                      "DELE /dir/.up.~marovinde-*", "STOR /dir/up",
                                                      "STOR /dir/again"}));
        EXPECT_EQ(noRename.StoredFile("/dir/up"), "content");
        EXPECT_EQ(noRename.StoredFile("/dir/again"), "content");
        const std::vector<std::string> lines = run.view.LogLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Not Atomic:"); }),
                  1);
        EXPECT_EQ(run.dialog.m_nTransferredBytes, 14) << "each file counts once";
    }
}

// The same through whole backups against a real server that renames nothing: everything is
// stored, each run says so once, and the second run finds every file current.
TEST(UploadWithoutRename, BackupsStoreEverythingAndTheNextRunSkipsIt)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Pyftpdlib);
    if (!why.empty()) GTEST_SKIP() << why;
    const FtpServerFixture server(FtpServerFixture::Refuses::Rename);
    TempDir local;
    WriteFile(local / "a.txt", "alpha");
    std::filesystem::create_directories(local / "sub");
    WriteFile(local / "sub/b.txt", "beta");
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), "/pair");

    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first run" : "second run");
        harness.dialog.m_edtLog.SetWindowText("");
        harness.dialog.OnCommand(ids::kOk);
        EXPECT_TRUE(harness.view.Infos().empty());
        const std::vector<std::string> lines = harness.view.LogLines();
        const auto count = [&](std::string_view start) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
        };
        EXPECT_EQ(count("Not Atomic:"), first ? 1 : 0) << "said once a pair, where an upload meets it";
        EXPECT_EQ(count("Copy "), first ? 2 : 0);
        EXPECT_EQ(count("Skip "), first ? 0 : 2);
    }
    EXPECT_EQ(server.ReadFile("pair/a.txt"), "alpha");
    EXPECT_EQ(server.ReadFile("pair/sub/b.txt"), "beta");
    const auto entries = std::filesystem::directory_iterator(server.Root() + "/pair");
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 2) << "no temporary copy is left";
}

// A name too long to be kept whole in the temporary name is left out of it; the temporary
// name is still one of ours.
TEST_F(AtomicUploadScriptedTest, ALongNameIsLeftOutOfTheTemporaryName)
{
    const std::string longName = std::string(240, 'n');
    ASSERT_EQ(harness.dialog.UploadFile(m_pConnection, local / "up", "/dir/" + longName, 7), 1);

    const std::vector<std::string> commands = server.Commands();
    const auto store = std::find_if(commands.begin(), commands.end(), [](const std::string& c) { return c.starts_with("STOR "); });
    ASSERT_NE(store, commands.end());
    const std::string temporaryName = store->substr(std::string("STOR /dir/").size());
    EXPECT_TRUE(IsTemporaryName(temporaryName)) << temporaryName;
    EXPECT_LE(temporaryName.size(), 255u);
    EXPECT_EQ(server.StoredFile("/dir/" + longName), "content");
}

}  // namespace

// A server may answer 226 for a store it cut short. What it holds under the temporary name is
// asked (SIZE) before the rename: a copy of another size than the bytes sent fails the upload
// with its reason, is removed, and never takes the file's place; where SIZE is not answered the
// closing reply is trusted. On the walk's own connection and over four alike.
struct HeldCopyCase {
    const char* id;
    int connections;
    std::optional<std::size_t> held;  // bytes the server keeps of the 7 sent; nothing: SIZE refused
    bool stored;
};

class HeldCopyTable : public testing::TestWithParam<HeldCopyCase> {};

TEST_P(HeldCopyTable, OnlyACopyOfEveryByteSentTakesTheFilesPlace)
{
    const HeldCopyCase& c = GetParam();
    ScriptedFtpServer server;
    server.ServeAtOnce(4);
    std::mutex mutex;
    std::map<std::string, std::size_t> held;  // temporary name -> bytes kept
    server.On("STOR", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        const std::string content = s.ReceiveAllData();
        s.CloseData();
        const std::size_t kept = std::min(content.size(), c.held.value_or(content.size()));
        {
            std::lock_guard lock(mutex);
            held[path] = kept;
        }
        s.Server().Store(path, content.substr(0, kept));
        s.Reply(226, "Transfer complete.");
    });
    server.On("SIZE", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        std::lock_guard lock(mutex);
        if (!c.held || !held.contains(path)) return s.Reply(550, "No size.");
        s.Reply(213, std::to_string(held[path]));
    });
    TempDir local;
    WriteFile(local / "a.txt", "content");
    DialogHarness harness(nullptr, false, c.connections);
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);

    const std::vector<std::string> commands = MaskTemporaryTokens(server.Commands());
    const bool renamed = std::find(commands.begin(), commands.end(), "RNTO //a.txt") != commands.end();
    EXPECT_EQ(renamed, c.stored);
    if (c.stored) {
        EXPECT_TRUE(harness.view.Infos().empty());
        EXPECT_EQ(server.StoredFile("//a.txt"), "content");
        return;
    }
    EXPECT_EQ(harness.view.Infos(),
              (std::vector<std::string>{std::string("PutFile Error //a.txt\n") +
                                        TransferFailureReason(TransferFailure::ServerCopyShort)}));
    EXPECT_EQ(server.StoredFile("//a.txt"), "");
    const std::vector<std::string> sent = server.Commands();
    for (const auto& [path, bytes] : held)
        EXPECT_NE(std::find(sent.begin(), sent.end(), "DELE " + path), sent.end()) << path << " is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldCopyTable,
    testing::Values(HeldCopyCase{"EmptyCopyOneConnection", 1, 0, false},
                    HeldCopyCase{"ShortCopyOneConnection", 1, 3, false},
                    HeldCopyCase{"EmptyCopyFourConnections", 4, 0, false},
                    HeldCopyCase{"WholeCopy", 1, 7, true},
                    HeldCopyCase{"WholeCopyFourConnections", 4, 7, true},
                    HeldCopyCase{"SizeNotAnswered", 1, std::nullopt, true}),
    [](const testing::TestParamInfo<HeldCopyCase>& info) { return std::string(info.param.id); });

// A server that will not rename onto an existing name (553 "file exists") gets the old copy
// renamed aside to a temporary name, the new copy renamed onto the name, and the old copy
// removed: at every moment the server holds one of them, and never loses the old one on a
// refusal. The scripted server keeps its files, so what it holds after the run is checked.
struct ReplaceAsideCase {
    const char* id;
    bool asideRefused;       // RNFR of the old copy refused: it cannot be moved aside
    bool newCopyRefused;     // RNTO of the new copy onto the vacated name refused
    bool asideRemovalRefused;
    std::vector<std::string> transfer;  // STOR, RNFR, RNTO and DELE of one sending, tokens masked
    std::map<std::string, std::string> held;  // the server's files afterwards, tokens masked
    bool box;                                 // the upload fails with "PutFile Error"
};

std::vector<std::string> Then(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

void PrintTo(const ReplaceAsideCase& c, std::ostream* out) { *out << c.id; }

class ReplaceAsideTable : public testing::TestWithParam<ReplaceAsideCase> {};

TEST_P(ReplaceAsideTable, TheOldCopyIsRemovedOnlyOnceTheNewOneHoldsTheName)
{
    const ReplaceAsideCase& c = GetParam();
    const std::string name = "//a.txt";
    ScriptedFtpServer server;
    std::mutex mutex;
    std::map<std::string, std::string> files{{name, "previous"}};
    std::string stored;  // the upload's temporary name
    std::string renameFrom;
    server.SetListing("-rw-r--r-- 1 u g 8 Jan 01 2000 a.txt\r\n");
    server.On("STOR", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        std::string content = s.ReceiveAllData();
        s.CloseData();
        std::lock_guard lock(mutex);
        stored = path;
        files[path] = std::move(content);
        s.Reply(226, "Transfer complete.");
    });
    server.On("SIZE", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        std::lock_guard lock(mutex);
        if (!files.contains(path)) return s.Reply(550, "No such file.");
        s.Reply(213, std::to_string(files[path].size()));
    });
    server.On("RNFR", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        std::lock_guard lock(mutex);
        renameFrom.clear();
        if (!files.contains(path)) return s.Reply(550, "No such file.");
        if (c.asideRefused && path == name) return s.Reply(550, "Permission denied.");
        renameFrom = path;
        s.Reply(350, "Ready for RNTO.");
    });
    server.On("RNTO", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        std::lock_guard lock(mutex);
        const std::string from = std::exchange(renameFrom, std::string());
        if (from.empty()) return s.Reply(503, "RNFR first.");
        if (files.contains(path)) return s.Reply(553, "Rename failed: file exists.");
        if (c.newCopyRefused && from == stored) return s.Reply(550, "Permission denied.");
        files[path] = std::move(files[from]);
        files.erase(from);
        s.Reply(250, "Renamed.");
    });
    server.On("DELE", [&](ScriptedFtpServer::Session& s, const std::string& path) {
        std::lock_guard lock(mutex);
        if (!files.contains(path)) return s.Reply(550, "No such file.");
        if (c.asideRemovalRefused && path != stored) return s.Reply(550, "Permission denied.");
        files.erase(path);
        s.Reply(250, "Deleted.");
    });
    TempDir local;
    WriteFile(local / "a.txt", "content");
    DialogHarness harness(nullptr, false, 1);
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);
    server.Stop();

    std::vector<std::string> transfer = MaskTemporaryTokens(server.Commands());
    std::erase_if(transfer, [](const std::string& line) {
        return !(line.starts_with("STOR") || line.starts_with("RNFR") || line.starts_with("RNTO") || line.starts_with("DELE"));
    });
    // A failed upload is tried once more, after its folder is made again, as every one is.
    EXPECT_EQ(transfer, c.box ? Then(c.transfer, c.transfer) : c.transfer);
    std::map<std::string, std::string> held;
    for (const auto& [path, content] : files) held[MaskTemporaryTokens(path)] = content;
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(harness.view.Infos(), c.box ? std::vector<std::string>{"PutFile Error " + name} : std::vector<std::string>{});
    // The old copy goes aside under a temporary name of its own, never the upload's.
    const std::vector<std::string> commands = server.Commands();
    const auto aside = std::find(commands.begin(), commands.end(), "RNFR " + name);
    ASSERT_NE(aside, commands.end());
    ASSERT_NE(aside + 1, commands.end());
    const std::string asidePath = aside[1].substr(std::string("RNTO //").size());
    EXPECT_TRUE(IsTemporaryName(asidePath)) << asidePath;
    EXPECT_NE("//" + asidePath, stored);
    const std::vector<std::string> lines = harness.view.LogLines();
    const bool notRemoved =
        std::find(lines.begin(), lines.end(), "Not Removed (the server will not delete it) //" + asidePath) != lines.end();
    EXPECT_EQ(notRemoved, c.asideRemovalRefused) << testing::PrintToString(lines);
}

const std::vector<std::string> kStoreRefusedOntoName{"STOR //.a.txt.~marovinde-*", "RNFR //.a.txt.~marovinde-*",
                                                     "RNTO //a.txt", "RNFR //a.txt", "RNTO //.a.txt.~marovinde-*"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAsideTable,
    testing::Values(
        ReplaceAsideCase{"Replaced", false, false, false,
                         Then(kStoreRefusedOntoName, {"RNFR //.a.txt.~marovinde-*", "RNTO //a.txt", "DELE //.a.txt.~marovinde-*"}),
                         {{"//a.txt", "content"}}, false},
        ReplaceAsideCase{"NewCopyRefusedOntoTheName", false, true, false,
                         Then(kStoreRefusedOntoName, {"RNFR //.a.txt.~marovinde-*", "RNTO //a.txt", "RNFR //.a.txt.~marovinde-*",
                                                      "RNTO //a.txt", "DELE //.a.txt.~marovinde-*"}),
                         {{"//a.txt", "previous"}}, true},
        ReplaceAsideCase{"MoveAsideRefused", true, false, false, Then(kStoreRefusedOntoName, {"DELE //.a.txt.~marovinde-*"}),
                         {{"//a.txt", "previous"}}, true},
        ReplaceAsideCase{"AsideCopyNotRemoved", false, false, true,
                         Then(kStoreRefusedOntoName, {"RNFR //.a.txt.~marovinde-*", "RNTO //a.txt", "DELE //.a.txt.~marovinde-*"}),
                         {{"//.a.txt.~marovinde-*", "previous"}, {"//a.txt", "content"}}, false}),
    [](const testing::TestParamInfo<ReplaceAsideCase>& info) { return std::string(info.param.id); });
