// The log file of each run: what it holds, how it is kept, and a log folder that fails.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/RunRecord.h"
#include "platform/VersionInfo.h"
#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "sync/TimeZone.h"

namespace {

namespace fs = std::filesystem;

// A folder that does not exist gives an empty list instead of an exception. Directory order is
// unspecified, so the names are sorted to be comparable with a fixed list.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes complete lines alone: text after the last line break is dropped, so "a\nb" gives just "a",
// and a record whose last line was not finished would lack it here.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return lines;
}

// A record's line without its time of day ("06:19:50 ").
std::vector<std::string> Entries(const std::string& path)
{
    // The time and its blank take nine characters. A further line of a box or question is indented
    // by eleven blanks, so two of them remain: "           second" becomes "  second", and the
    // tests know such lines by their leading blank.
    std::vector<std::string> entries;
    for (const std::string& line : Lines(ReadFile(path))) entries.push_back(line.size() > 9 ? line.substr(9) : "");
    return entries;
}

bool Holds(const std::vector<std::string>& entries, const std::string& start)
{
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(start); });
}

// The mask drops the file type and leaves the permission bits with the set-id and sticky bits. If
// stat fails the test is marked failed and the result is 0, as info starts zeroed.
unsigned ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class RunRecordTest : public testing::Test {
protected:
    std::string LogFolder() const { return harness.profileFolder / "logs"; }
    // The one record the run left.
    std::string OnlyRecord()
    {
        const std::vector<std::string> files = FilesIn(LogFolder());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : LogFolder() + "/" + files.front();
    }

    FtpServerFixture server;
    TempDir local;
    DialogHarness harness;
};

TEST_F(RunRecordTest, ABackupsRecordHoldsEveryLineTheCutOnesTooTheQuestionWithItsAnswerAndTheBox)
{
    // Enough lines for the pane to cut its first ones away.
    constexpr int kFiles = 150;
    // A copy line has at least 42 characters, so 150 of them pass 6 KiB, more than the last 4 KiB
    // the pane keeps. The files hold one byte each, which makes byte totals and file counts the
    // same number below.
    for (int i = 0; i < kFiles; ++i) WriteFile(local / ("pair-one/a-file-with-a-rather-long-name-" + std::to_string(i)), "x");
    // An empty local folder against a server folder that holds a file makes the backup of pair 2
    // ask first; the answer set below is No.
    MakeDirs(local / "empty");
    server.PutFile("two/kept.txt", "kept");
    // The server cannot make a folder below a plain file, so pair 3 fails and supplies the one box
    // of this run.
    server.PutFile("blocker", "a file where pair 3 wants a folder");
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local / "pair-one", "/one");
    harness.EnterPair(1, local / "empty", "/two");
    harness.EnterPair(2, local / "pair-one", "/blocker/three");
    harness.view.AnswerQuestions({false});

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const std::string path = OnlyRecord();
    EXPECT_TRUE(fs::path(path).filename().string().ends_with("_backup.log")) << path;
    // The record names the server, the user and local paths, so the file and its folder are open
    // to their owner alone.
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(LogFolder()), 0700u);
    EXPECT_EQ(harness.dialog.m_lastRun.strLogPath, path);
    const std::vector<std::string> entries = Entries(path);

    // The pane's lines are the record's last ones, in order, once the boxes are set aside.
    std::vector<std::string> logged;
    // Leaves out the kinds of line that go to the record and not to the pane. The lines on the
    // server and the pairs at the start stay in, which does no harm because just the tail is
    // compared.
    for (const std::string& entry : entries)
        if (!entry.starts_with(" ") && !entry.starts_with("Box: ") && !entry.starts_with("Question: ") &&
            !entry.starts_with("Answer: ") && !entry.starts_with("Figures ") && !entry.starts_with("Ended "))
            logged.push_back(entry);
    const std::vector<std::string> pane = harness.view.LogLines();
    // Must hold before the next index is formed: the sizes are unsigned, and a longer pane would
    // make the difference wrap round.
    ASSERT_GT(logged.size(), pane.size()) << "the pane has cut lines the record keeps";
    // The pane's first line may be a part the cut left.
    EXPECT_TRUE(logged[logged.size() - pane.size()].ends_with(pane.front()));
    EXPECT_TRUE(std::equal(pane.begin() + 1, pane.end(), logged.end() - static_cast<long>(pane.size()) + 1));
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& e) { return e.starts_with("Copy /one/"); }),
              kFiles);
    EXPECT_TRUE(Holds(logged, "Copy /one/a-file-with-a-rather-long-name-0")) << "the first, long cut from the pane";

    // What the run was.
    EXPECT_TRUE(entries[0].starts_with(std::string("Marovinde ") + version::kFileVersion + ": Backup started "))
        << entries[0];
    EXPECT_TRUE(Holds(entries, "Server " + server.Address() + ", user " + server.User() + ", PASSIVE on, coding CODE"));
    EXPECT_TRUE(Holds(entries, "Pair 1: " + (local / "pair-one") + " <-> /one"));
    EXPECT_TRUE(Holds(entries, "Pair 3: " + (local / "pair-one") + " <-> /blocker/three"));

    // The question and its answer, one after the other; the box.
    const auto question = std::find_if(entries.begin(), entries.end(),
                                       [](const std::string& e) { return e.starts_with("Question: ローカルフォルダ "); });
    // The question has to be found before the entry after it may be read.
    ASSERT_NE(question, entries.end());
    EXPECT_EQ(*(question + 1), "Answer: No");
    EXPECT_TRUE(Holds(entries, "Box: " + harness.view.Infos()[0])) << harness.view.Infos()[0];
    EXPECT_EQ(harness.dialog.m_lastRun.strFirstBox, harness.view.Infos()[0]);
    // Pairs are counted from 0 here and from 1 in the record, so 2 is the pair written as "Pair
    // 3".
    EXPECT_EQ(harness.dialog.m_lastRun.nBoxPair, 2);
    EXPECT_TRUE(harness.dialog.m_lastRun.bAsked);

    // The figures and the end.
    EXPECT_TRUE(Holds(entries, "Figures of pair 1: total " + std::to_string(kFiles) + " bytes, checked " +
                                   std::to_string(kFiles) + " bytes, " + std::to_string(kFiles) + " files copied"));
    // A pair gets its figures even when its question was answered No or when it failed.
    EXPECT_TRUE(Holds(entries, "Figures of pair 2: ") && Holds(entries, "Figures of pair 3: "));
    EXPECT_TRUE(entries.back().starts_with("Ended ")) << entries.back();
    EXPECT_TRUE(entries.back().ends_with(": failed, " + std::to_string(kFiles) + " files copied")) << entries.back();

    // Searches the whole file and not chosen entries, so the password would be found in whatever
    // line it stood.
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find(server.Password()), std::string::npos) << "never the password";
}

TEST_F(RunRecordTest, ARestoresRecordHoldsItsQuestionAnswerAndBoxAndEachRunHasAFileOfItsOwn)
{
    // The server's folder exists but lacks only-here.txt, so the restore asks whether to remove
    // that local file.
    server.PutFile("r/on-server.txt", "s");
    WriteFile(local / "r/only-here.txt", "l");
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local / "r", "/r");
    // The server has no such folder, so this pair supplies the box.
    harness.EnterPair(1, local / "missing", "/not-on-the-server");
    harness.view.AnswerQuestions({true});
    // The first run's record is there when the second starts within the same second.
    const ScopedTimeZone tokyo("Asia/Tokyo");
    // A clock that stands still gives both restores the same start second and so the same file
    // name, which the second has to avoid by adding "-2". The names are in local time, hence the
    // time zone set above.
    FixedClock clock(Tokyo(2027, 1, 2, 6, 19, 50));
    DialogHarness same(&clock);
    same.EnterServer(server.Address(), server.User(), server.Password());
    same.EnterPair(0, local / "same", "/r");
    const std::string folder = same.profileFolder / "logs";
    same.dialog.OnRestore();
    same.dialog.OnRestore();
    // The "-2" file comes first because "-" sorts before "." in ASCII.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"2027-01-02_06-19-50_restore-2.log",
                                                         "2027-01-02_06-19-50_restore.log"}));

    harness.dialog.OnRestore();

    const std::vector<std::string> entries = Entries(OnlyRecord());
    EXPECT_TRUE(entries[0].find(": Restore started ") != std::string::npos) << entries[0];
    const auto question = std::find_if(entries.begin(), entries.end(),
                                       [](const std::string& e) { return e.starts_with("Question: "); });
    ASSERT_NE(question, entries.end());
    // The question's further lines come indented under it, then the answer.
    const auto answer = std::find_if(question, entries.end(), [](const std::string& e) { return !e.starts_with("Question: ") && !e.starts_with(" "); });
    ASSERT_NE(answer, entries.end());
    // The search stays between question and answer, so the file has to be listed in the question
    // itself; the "Remove" line further down would not count. The two blanks are what Entries
    // leaves of the indent.
    EXPECT_NE(std::find(question, answer, "  " + (local / "r/only-here.txt")), answer);
    EXPECT_EQ(*answer, "Answer: Yes");
    // After a Yes the removal is the very next entry, with nothing logged between consent and
    // deed.
    EXPECT_EQ(*(answer + 1), "Remove " + (local / "r/only-here.txt"));
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_TRUE(Holds(entries, "Box: " + harness.view.Infos()[0]));
    EXPECT_TRUE(Holds(entries, "End of Restor"));
    EXPECT_TRUE(entries.back().starts_with("Ended ")) << entries.back();
}

TEST(RunRecordFiles, OpeningRemovesOnlyThisProgramsRecordsOlderThanNinetyDays)
{
    const ScopedTimeZone tokyo("Asia/Tokyo");
    const TempDir folder;
    const std::int64_t now = Tokyo(2027, 4, 1, 12, 0, 0);
    constexpr std::int64_t kDay = 24 * 60 * 60;
    struct Old {
        const char* name;
        std::int64_t age;
        bool kept;
    };
    // 89 and 91 days lie on either side of the limit. The dates in the record names agree with the
    // file times set below: 91 days before 1 April 2027 is 31 December 2026. The last two are far
    // older and stay because of their names.
    const Old files[] = {
        {"2026-12-31_02-30-00_backup.log", 91 * kDay, false},
        {"2027-01-02_02-30-00_backup.log", 89 * kDay, true},
        {"2026-12-30_02-30-00_restore-2.log", 92 * kDay, false},
        {"notes.txt", 400 * kDay, true},                        // not a record
        {"2026-01-01_02-30-00_backup.txt", 400 * kDay, true},   // nor this
    };
    for (const Old& file : files) {
        WriteFile(folder / file.name, "old");
        SetFileTime(folder / file.name, now - file.age);
    }
    // A link named as a record is no record of ours, nor is what it points at.
    WriteFile(folder / "target", "t");
    SetFileTime(folder / "target", now - 400 * kDay);
    fs::create_symlink(folder / "target", folder / "2026-01-01_02-30-00_backup.log");

    RunRecord record;
    // Opening is what clears out old records, so the files are looked at after this call. The
    // record's own name is built from the given time, in local time, and the kind of run.
    ASSERT_TRUE(record.Open(folder.Path(), now, "backup")) << record.Failure();
    EXPECT_EQ(record.Path(), folder / "2027-04-01_12-00-00_backup.log");
    for (const Old& file : files) EXPECT_EQ(PathExists(folder / file.name), file.kept) << file.name;
    EXPECT_TRUE(PathExists(folder / "2026-01-01_02-30-00_backup.log"));
    EXPECT_TRUE(PathExists(folder / "target"));

    // Lines of a box after the first are indented under it; control characters are written out.
    ASSERT_TRUE(record.Write(now, "Box: first\nsecond\x1b[2J"));
    // Closed before the file is read back; the path remains available afterwards.
    record.Close();
    EXPECT_EQ(ReadFile(record.Path()), "12:00:00 Box: first\n           second\\x1B[2J\n");
}

TEST(RunRecordFiles, ALogFolderThatCannotBeMadeLeavesTheRunUnharmedWithOneLineInThePane)
{
    FtpServerFixture server;
    const TempDir base;
    WriteFile(base / "blocker", "a file where the log folder would be");
    ScriptedView view;
    // Built by hand and not through the harness, because the log folder, the last field, has to
    // lie below a plain file. Making it then fails with ENOTDIR.
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", base / "Marovinde.INI", nullptr, false, base / "blocker/logs"});
    view.Attach(dialog);
    dialog.OnInitDialog();
    WriteFile(base / "local/a.txt", "a");
    view.SetText(ids::kServer, server.Address());
    view.SetText(ids::kUser, server.User());
    view.SetText(ids::kPassword, server.Password());
    view.SetCheck(ids::kPassive, 1);
    view.SetCheck(ids::Check(0), 1);
    view.SetText(ids::Local(0), base / "local");
    view.SetText(ids::Remote(0), "/b");

    dialog.OnCommand(ids::kOk);

    const std::vector<std::string> lines = view.LogLines();
    ASSERT_FALSE(lines.empty());
    // The complaint comes first in the pane, ahead of the run's own lines, and the count below
    // shows that it is not repeated for later lines.
    EXPECT_EQ(lines.front(), "Log File Error " + (base / "blocker/logs") + ": " + std::strerror(ENOTDIR));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Log File"); }), 1);
    EXPECT_EQ(lines.back(), "End of Backup");
    EXPECT_TRUE(view.Infos().empty());
    // A missing log does not count as a failure of the backup, and the empty log path below keeps
    // the run's result from naming a file that was never made.
    EXPECT_TRUE(dialog.m_bLastRunCompleted);
    EXPECT_EQ(server.ReadFile("b/a.txt"), "a");
    EXPECT_EQ(dialog.m_lastRun.strLogPath, "");
}

// A file system of 16 KiB of its own (tmpfs; mounting needs root, elsewhere the test is
// skipped) fills up while the run writes its log file.
class FullDisk {
public:
    // A refused mount is no error here: it is remembered, the test asks Mounted() and skips, and
    // the destructor then has nothing to undo.
    FullDisk()
    {
        m_bMounted = ::mount("tmpfs", m_folder.Path().c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    // The unmount runs in the destructor's body and so before m_folder is destroyed, which leaves
    // the temporary folder an ordinary one again when it is removed.
    ~FullDisk()
    {
        if (m_bMounted) ::umount(m_folder.Path().c_str());
    }
    // A copy would unmount the same folder a second time.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool Mounted() const { return m_bMounted; }
    const std::string& Path() const { return m_folder.Path(); }

private:
    TempDir m_folder;
    bool m_bMounted = false;
};

TEST_F(RunRecordTest, ALogFileThatFillsItsDiskIsGivenUpWithOneLineAndTheRunGoesOn)
{
    // Declared before the dialog and therefore destroyed after it, so a file the dialog may still
    // hold open is closed before the unmount, which would fail on a busy file system.
    const FullDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    // About 60 bytes of log a file: the 16 KiB are full long before the last.
    constexpr int kFiles = 400;
    // 400 lines of about 60 bytes make some 24,000, well over the 16,384 bytes of the disk.
    for (int i = 0; i < kFiles; ++i) WriteFile(local / ("f/a-file-with-a-name-of-some-length-" + std::to_string(i)), "x");
    // The pane keeps its last 4 KiB only: what reached it is seen as it comes.
    struct TailView : ScriptedView {
        // Notes the text before handing it on unchanged, so the pane still behaves as in
        // ScriptedView.
        void TrimAndAppend(int id, std::size_t drop, const std::string& tail) override
        {
            if (tail.find("Log File Error ") != std::string::npos) told.push_back(tail);
            ScriptedView::TrimAndAppend(id, drop, tail);
        }
        std::vector<std::string> told;
    } view;
    // The profile lies beside the folder "f" that is backed up, so it is not part of the pair, and
    // the log folder is the mounted disk itself.
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", local / "Marovinde.INI", nullptr, false, disk.Path()});
    view.Attach(dialog);
    dialog.OnInitDialog();
    view.SetText(ids::kServer, server.Address());
    view.SetText(ids::kUser, server.User());
    view.SetText(ids::kPassword, server.Password());
    view.SetCheck(ids::kPassive, 1);
    view.SetCheck(ids::Check(0), 1);
    view.SetText(ids::Local(0), local / "f");
    view.SetText(ids::Remote(0), "/full");

    dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(view.Infos().empty());
    EXPECT_TRUE(dialog.m_bLastRunCompleted);
    EXPECT_EQ(server.ReadFile("full/a-file-with-a-name-of-some-length-" + std::to_string(kFiles - 1)), "x");
    ASSERT_EQ(view.told.size(), 1u);
    // The line break stands in front because the pane already holds lines when the disk fills up,
    // and the text is compared as it was appended.
    EXPECT_EQ(view.told[0], "\r\nLog File Error " + dialog.m_lastRun.strLogPath + ": " + std::strerror(ENOSPC));
    // What was written before the disk was full stays.
    const std::string record = ReadFile(dialog.m_lastRun.strLogPath);
    EXPECT_NE(record.find(": Backup started "), std::string::npos);
    EXPECT_NE(record.find(" Copy /full/a-file-with-a-name-of-some-length-"), std::string::npos);
    // The run did reach its end, but once the file is given up nothing more goes into it, so the
    // closing line is absent.
    EXPECT_EQ(record.find("End of Backup"), std::string::npos);
}

}  // namespace
