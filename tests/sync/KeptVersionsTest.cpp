// The kept versions: what a backup replaces or removes on the server is moved into the pair
// folder's history, by the run's start, and the old runs go by age or when the server is out
// of space. Against real servers, through the dialog's own Backup and Restore commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "sync/KeptVersions.h"

namespace {
namespace fs = std::filesystem;
using Kind = FtpServerFixture::Kind;

constexpr char kFolder[] = "<dir>";
constexpr std::int64_t kDay = 24 * 3600;

// A clock the test moves on between runs.
class TestClock final : public Clock {
public:
    std::int64_t Now() const override { return now; }
    std::int64_t TickMs() const override { return 0; }
    std::int64_t now = std::time(nullptr);
};

// Every entry under root by relative path: a file's content (not its time), or kFolder.
std::map<std::string, std::string> ContentsOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        tree[fs::relative(entry.path(), root).string()] = entry.is_directory() ? kFolder : ReadFile(entry.path().string());
    return tree;
}

// The tree without the history folder: what must equal the local tree.
std::map<std::string, std::string> MirrorOf(std::map<std::string, std::string> tree)
{
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(kHistoryFolderName); });
    return tree;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class KeptVersionsRun {
protected:
    // Pair 1 from local to the server's "backup", keeping versions for 30 days.
    void Enter(const FtpServerFixture& server)
    {
        harness.EnterServer(server.Address(), server.User(), server.Password(), true, 0);
        harness.EnterPair(0, local.Path(), server.ServerPath("backup"));
        harness.dialog.m_options.keepDays = 30;
    }
    std::vector<std::string> Press(int command)
    {
        const std::size_t before = harness.view.LogLines().size();
        harness.dialog.OnCommand(command);
        const std::vector<std::string> all = harness.view.LogLines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    // Local files an hour old: a listing to the minute then shows the server copies newer.
    void AgeLocalFiles()
    {
        for (const auto& entry : fs::recursive_directory_iterator(local.Path()))
            if (entry.is_regular_file()) SetFileTime(entry.path().string(), clock.now - 3600);
    }
    static std::string RunPath(std::int64_t start) { return std::string(kHistoryFolderName) + "/" + RunFolderName(start); }

    TestClock clock;
    DialogHarness harness{&clock};
    TempDir local;
};

class KeptVersionsTest : public KeptVersionsRun, public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        const std::string why = FtpServerFixture::Unavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
        server = std::make_unique<FtpServerFixture>(GetParam());
        Enter(*server);
    }
    std::unique_ptr<FtpServerFixture> server;
};

std::string KindName(const testing::TestParamInfo<Kind>& info)
{
    switch (info.param) {
    case Kind::Pyftpdlib: return "pyftpdlib";
    case Kind::Vsftpd: return "vsftpd";
    case Kind::PureFtpd: return "pureftpd";
    case Kind::ProFtpd: return "proftpd";
    }
    return "unknown";
}
}  // namespace

TEST(KeptVersionsNames, RunFoldersAreNamedByTheStartInUtcAndOnlyTheirOwnFormIsARun)
{
    struct Case {
        const char* id;
        const char* name;
        std::int64_t start;  // -1: no run folder
    };
    const Case cases[] = {
        {"new_year", "2027-01-02T053000Z", 1798867800},
        {"epoch", "1970-01-01T000000Z", 0},
        {"after_2038", "2040-06-30T235959Z", 2224713599},
        {"without_zone", "2027-01-02T053000", -1},
        {"short_month", "2027-1-02T053000Z", -1},
        {"colons", "2027-01-02T05:30:0Z", -1},
        {"no_such_day", "2027-02-30T000000Z", -1},
        {"other_folder", "notes", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.start < 0) {
            EXPECT_FALSE(RunFolderStart(c.name));
        } else {
            EXPECT_EQ(RunFolderStart(c.name), c.start);
            EXPECT_EQ(RunFolderName(c.start), c.name);
        }
    }
}

TEST_P(KeptVersionsTest, ABackupKeepsWhatItReplacesAndRemovesAtItsPathsAndARunWithNothingToKeepMakesNoFolder)
{
    WriteFile(local / "changed.txt", "the old text");
    WriteFile(local / "deleted.bin", std::string("\0\x01\x02old", 6));
    WriteFile(local / "folder/inner/deep.txt", "deep old");
    WriteFile(local / "folder/top.txt", "top old");
    WriteFile(local / "same.txt", "unchanged");
    AgeLocalFiles();
    Press(ids::kOk);
    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_FALSE(server->Exists("backup/" + std::string(kHistoryFolderName))) << "nothing was replaced yet";

    WriteFile(local / "changed.txt", "the new, longer text");
    fs::remove(local / "deleted.bin");
    fs::remove_all(local / "folder");
    AgeLocalFiles();
    clock.now += 3600;
    const std::vector<std::string> log = Press(ids::kOk);

    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::string run = RunPath(clock.now);
    const std::map<std::string, std::string> tree = ContentsOf(server->DiskPath("backup"));
    EXPECT_EQ(MirrorOf(tree), ContentsOf(local.Path()));
    const std::map<std::string, std::string> expectedKept = {
        {kHistoryFolderName, kFolder},
        {run, kFolder},
        {run + "/changed.txt", "the old text"},
        {run + "/deleted.bin", std::string("\0\x01\x02old", 6)},
        {run + "/folder", kFolder},
        {run + "/folder/inner", kFolder},
        {run + "/folder/inner/deep.txt", "deep old"},
        {run + "/folder/top.txt", "top old"},
    };
    std::map<std::string, std::string> kept = tree;
    std::erase_if(kept, [](const auto& entry) { return !entry.first.starts_with(kHistoryFolderName); });
    EXPECT_EQ(kept, expectedKept);
    // The log says where each went; the mirror's own lines stay.
    for (const char* name : {"changed.txt", "deleted.bin", "folder"})
        EXPECT_TRUE(Has(log, "Kept as " + server->ServerPath("backup/" + run + "/" + name))) << name;
    EXPECT_TRUE(Has(log, "Copy " + server->ServerPath("backup/changed.txt")));
    EXPECT_TRUE(Has(log, "Remove " + server->ServerPath("backup/deleted.bin")));
    EXPECT_TRUE(Has(log, "RemoveDir " + server->ServerPath("backup/folder")));

    // Nothing to keep: no further run folder, and the history is left alone.
    clock.now += 3600;
    Press(ids::kOk);
    EXPECT_EQ(ContentsOf(server->DiskPath("backup")), tree);

    // A restore brings back the mirror, never the history.
    TempDir restored;
    harness.EnterPair(0, restored.Path(), server->ServerPath("backup"));
    Press(ids::kRestore);
    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_EQ(ContentsOf(restored.Path()), ContentsOf(local.Path()));
}

INSTANTIATE_TEST_SUITE_P(Servers, KeptVersionsTest,
                         testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::ProFtpd, Kind::PureFtpd), KindName);

// The rest needs one server kind, with the faults of its own.
class KeptVersionsOnPyftpdlib : public KeptVersionsRun, public testing::Test {
protected:
    void Start(FtpServerFixture::Limits limits = {})
    {
        server = std::make_unique<FtpServerFixture>(limits);
        Enter(*server);
    }
    std::unique_ptr<FtpServerFixture> server;
};

TEST_F(KeptVersionsOnPyftpdlib, RunsOlderThanTheSettingGoAtTheStartOfTheBackupAndAreLogged)
{
    Start();
    const std::string old = RunPath(clock.now - 31 * kDay);
    const std::string recent = RunPath(clock.now - 29 * kDay);
    server->PutFile("backup/" + old + "/a.txt", "a month and a day ago");
    server->PutFile("backup/" + recent + "/a.txt", "not yet a month ago");
    server->PutFile("backup/" + std::string(kHistoryFolderName) + "/notes/mine.txt", "no run of ours");
    WriteFile(local / "a.txt", "now");

    const std::vector<std::string> log = Press(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_FALSE(server->Exists("backup/" + old));
    EXPECT_EQ(server->ReadFile("backup/" + recent + "/a.txt"), "not yet a month ago");
    EXPECT_EQ(server->ReadFile("backup/" + std::string(kHistoryFolderName) + "/notes/mine.txt"), "no run of ours");
    EXPECT_TRUE(Has(log, "Prune " + server->ServerPath("backup/" + old))) << log.front();
    EXPECT_EQ(server->ReadFile("backup/a.txt"), "now");

    // With versions off the history stays as it is, and is no server-only entry either.
    harness.dialog.m_options.keepDays = 0;
    clock.now += 60 * kDay;
    Press(ids::kOk);
    EXPECT_EQ(server->ReadFile("backup/" + recent + "/a.txt"), "not yet a month ago");
}

// Out of space: the oldest kept runs go one by one, and the store is tried again; with none
// left, the upload fails with the box saying the server is full, and the old copy stays in place.
TEST_F(KeptVersionsOnPyftpdlib, OutOfSpaceTheOldestRunsGoUntilTheStoreFits)
{
    Start({.quotaBytes = 300 * 1024});
    const std::string oldest = RunPath(clock.now - 5 * kDay);
    const std::string older = RunPath(clock.now - 3 * kDay);
    server->PutFile("backup/" + oldest + "/big.bin", std::string(200 * 1024, 'o'));
    server->PutFile("backup/" + older + "/big.bin", std::string(200 * 1024, 'p'));
    WriteFile(local / "new.txt", "fits once there is room");

    const std::vector<std::string> log = Press(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_EQ(server->ReadFile("backup/new.txt"), "fits once there is room");
    EXPECT_FALSE(server->Exists("backup/" + oldest));
    EXPECT_TRUE(server->Exists("backup/" + older + "/big.bin")) << "only as many runs go as make room";
    EXPECT_TRUE(Has(log, "Prune " + server->ServerPath("backup/" + oldest)));
}

TEST_F(KeptVersionsOnPyftpdlib, AnUploadThatFailsOrIsStoppedKeepsTheOldCopyInPlace)
{
    Start({.quotaBytes = 1});
    server->PutFile("backup/a.txt", "server copy");
    WriteFile(local / "a.txt", "a local change that finds no room");

    Press(ids::kOk);

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_EQ(harness.view.Infos()[0], "PutFile Error " + server->ServerPath("backup/a.txt") + "\nサーバーの空き容量が足りません。")
        << "with no kept run left to make room, the box says why";
    EXPECT_EQ(ContentsOf(server->DiskPath("backup")), (std::map<std::string, std::string>{{"a.txt", "server copy"}}));
}

TEST_F(KeptVersionsOnPyftpdlib, StoppedDuringTheUploadTheOldCopyStaysAndNothingIsKept)
{
    server = std::make_unique<FtpServerFixture>(Kind::Pyftpdlib, 64 * 1024);
    Enter(*server);
    server->PutFile("backup/a.bin", "server copy");
    std::string content(512 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    WriteFile(local / "a.bin", content);
    harness.view.PressWhen([this] { return !harness.view.LogLines().empty() && harness.view.LogLines().back().starts_with("Copy "); },
                           ids::kCancel);

    const std::vector<std::string> log = Press(ids::kOk);

    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("Abort Remove "); }));
    EXPECT_EQ(ContentsOf(server->DiskPath("backup")), (std::map<std::string, std::string>{{"a.bin", "server copy"}}));
}

// A server that refuses to rename cannot keep anything: nothing is replaced or removed, and
// the box names the entry, the server's reply and the way to back up without versions.
TEST_F(KeptVersionsOnPyftpdlib, AServerThatRefusesToRenameStopsThePairWithABoxAndChangesNothing)
{
    server = std::make_unique<FtpServerFixture>(FtpServerFixture::Refuses::Rename);
    Enter(*server);
    server->PutFile("backup/changed.txt", "server copy");
    server->PutFile("backup/removed.txt", "only on the server");
    WriteFile(local / "changed.txt", "a longer local change");
    const std::map<std::string, std::string> before = ContentsOf(server->DiskPath("backup"));

    Press(ids::kOk);

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const std::string& box = harness.view.Infos()[0];
    EXPECT_TRUE(box.starts_with("Keep Error " + server->ServerPath("backup/changed.txt") + "\n502 ")) << box;
    EXPECT_NE(box.find("[History] KeepDays=0"), std::string::npos) << box;
    EXPECT_EQ(ContentsOf(server->DiskPath("backup")), before);
    EXPECT_FALSE(harness.dialog.m_bLastRunCompleted);
}

// Many server copies about to change at once (a folder encrypted in place) is asked about
// once, before any of them changes; No leaves the server as it was.
TEST_F(KeptVersionsOnPyftpdlib, AMassChangeIsAskedOnceBeforeItAndNoChangesNothing)
{
    Start();
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i) WriteFile(local / ("f" + std::to_string(i) + ".doc"), "document " + std::to_string(i));
    AgeLocalFiles();
    Press(ids::kOk);
    const std::map<std::string, std::string> before = ContentsOf(server->DiskPath("backup"));
    for (int i = 0; i < kFiles; ++i) WriteFile(local / ("f" + std::to_string(i) + ".doc"), "encrypted!! " + std::to_string(i));
    AgeLocalFiles();
    clock.now += 3600;

    harness.view.AnswerQuestions({false});
    Press(ids::kOk);
    ASSERT_EQ(harness.view.Questions().size(), 1u);
    EXPECT_NE(harness.view.Questions()[0].find("ファイル 30 個のうち 30 個を置き換えるか削除します"), std::string::npos)
        << harness.view.Questions()[0];
    EXPECT_EQ(ContentsOf(server->DiskPath("backup")), before);
    EXPECT_FALSE(harness.dialog.m_bLastRunCompleted);

    // Yes goes on, once asked: every old copy is kept.
    harness.view.AnswerQuestions({true});
    Press(ids::kOk);
    EXPECT_EQ(harness.view.Questions().size(), 2u);
    const std::map<std::string, std::string> after = ContentsOf(server->DiskPath("backup"));
    EXPECT_EQ(MirrorOf(after), ContentsOf(local.Path()));
    EXPECT_EQ(after.at(RunPath(clock.now) + "/f7.doc"), "document 7");

    // Under the share, or with the guard off, nothing is asked. Only the edited files get a
    // new time: the server copies keep the files' own times, so a file merely touched is a
    // change too.
    for (int i = 0; i < 10; ++i) {
        WriteFile(local / ("f" + std::to_string(i) + ".doc"), "edited " + std::to_string(i));
        SetFileTime(local / ("f" + std::to_string(i) + ".doc"), clock.now - 3600);
    }
    clock.now += 3600;
    Press(ids::kOk);
    harness.dialog.m_options.guardPercent = 0;
    for (int i = 0; i < kFiles; ++i) WriteFile(local / ("f" + std::to_string(i) + ".doc"), "again " + std::to_string(i));
    AgeLocalFiles();
    clock.now += 3600;
    Press(ids::kOk);
    EXPECT_EQ(harness.view.Questions().size(), 2u);
    EXPECT_EQ(MirrorOf(ContentsOf(server->DiskPath("backup"))), ContentsOf(local.Path()));
}
