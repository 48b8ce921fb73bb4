#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/TemporaryName.h"
#include "support/DialogHarness.h"
#include "support/SpecialFiles.h"

namespace {

// A tree of kFolders leaf folders in groups of 100, each holding one 1-byte file, made once:
// big enough that a scan of it is still under way long after a stop is requested.
class LargeTree {
public:
    static constexpr int kFolders = 6000;

    static const std::string& Path()
    {
        static LargeTree tree;
        return tree.m_folder.Path();
    }

private:
    LargeTree()
    {
        for (int i = 0; i < kFolders; ++i)
            WriteFile(m_folder / ("g" + std::to_string(i / 100) + "/f" + std::to_string(i) + "/x"), "x");
    }
    TempDir m_folder;
};

// Ties the calling thread, and every thread it starts from now on, to one processor and keeps
// that processor busy, so that a thread of the lowest priority started meanwhile makes almost
// no progress until Release.
class BusyProcessor {
public:
    BusyProcessor()
    {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
        m_spinner = std::thread([this] {
            while (!m_bReleased.load()) {
            }
        });
    }
    ~BusyProcessor() { Release(); }

    void Release()
    {
        m_bReleased = true;
        if (m_spinner.joinable()) m_spinner.join();
        sched_setaffinity(0, sizeof m_saved, &m_saved);
    }

private:
    cpu_set_t m_saved{};
    std::atomic<bool> m_bReleased{false};
    std::thread m_spinner;
};

int ThreadsOfThisProcess()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// Runs one whole scan as the backup job does: started, then waited for.
std::int64_t ScanTotal(CBackupDlg& dialog, const std::string& folder)
{
    dialog.m_nRunState = kRunRunning;
    dialog.StartSizeScan(folder);
    dialog.WaitSizeScan();
    return dialog.m_nTotalBytes.load();
}

TEST(SizeScan, CountsHiddenFilesAndLinkedFileTargetsButNotReservedNamesLinkedFoldersSpecialFilesOrOurCopies)
{
    TempDir tree;
    TempDir outside;
    WriteFile(tree / "a.txt", std::string(100, 'a'));
    WriteFile(tree / ".hidden", std::string(10, 'h'));
    WriteFile(tree / ".hidden-folder/inner", std::string(7, 'i'));
    WriteFile(tree / "sub/b", std::string(1000, 'b'));
    WriteFile(tree / "sub/deep/c", std::string(3, 'c'));
    WriteFile(tree / "CON.TXT", std::string(20, 't'));  // a reserved name with an extension is not one
    WriteFile(tree / "con", std::string(50, 'r'));
    WriteFile(tree / "sub/Clock$", std::string(60, 'r'));
    WriteFile(tree / "CLOCK$/inside", std::string(500, 'r'));
    WriteFile(outside / "big", std::string(4000, 'o'));
    ASSERT_EQ(symlink(outside.Path().c_str(), (tree / "linked-folder").c_str()), 0);
    ASSERT_EQ(symlink((tree / "sub/b").c_str(), (tree / "linked-file").c_str()), 0);
    ASSERT_EQ(symlink((tree / "gone").c_str(), (tree / "dangling").c_str()), 0);
    WriteFile(tree / NewTemporaryName("a.txt"), std::string(30, 'p'));  // a download a killed run left
    WriteFile(tree / ".a.txt.~marovinde-notours", std::string(2, 'u'));
    MakeFifo(tree / "pipe");
    MakeSocketEntry(tree / "socket");
    ASSERT_EQ(symlink("/dev/zero", (tree / "zero").c_str()), 0);
    DialogHarness harness;

    EXPECT_EQ(ScanTotal(harness.dialog, tree.Path()), 100 + 10 + 7 + 1000 + 3 + 20 + 1000 + 2);
}

TEST(SizeScan, StartsFromZeroAndLeavesAnEmptyOrMissingFolderAtZero)
{
    TempDir empty;
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;

    dialog.m_nTotalBytes = 777;
    dialog.m_nLastTotal = 777;
    EXPECT_EQ(ScanTotal(dialog, empty.Path()), 0);
    EXPECT_EQ(dialog.m_nLastTotal, 0);
    EXPECT_EQ(dialog.m_strScanFolder, empty.Path());

    EXPECT_EQ(ScanTotal(dialog, empty / "missing"), 0);
    EXPECT_TRUE(dialog.m_pScanDone->IsSet());
}

TEST(SizeScan, EndsEarlyWithAPartialTotalWhenAStopIsRequested)
{
    const std::string& tree = LargeTree::Path();
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nRunState = kRunRunning;
    // Exit is pressed as soon as the first folder has been counted.
    std::thread exitPress([&dialog] {
        while (dialog.m_nTotalBytes.load() == 0) std::this_thread::yield();
        dialog.m_nRunState = kRunStopRequested;
    });

    dialog.StartSizeScan(tree);
    dialog.WaitSizeScan();
    exitPress.join();

    EXPECT_GT(dialog.m_nTotalBytes.load(), 0);
    EXPECT_LT(dialog.m_nTotalBytes.load(), LargeTree::kFolders);
}

TEST(SizeScan, DoesNotStartWhenTheRunIsNotRunning)
{
    TempDir tree;
    WriteFile(tree / "a", "abc");
    DialogHarness harness;
    harness.dialog.m_nRunState = kRunStopRequested;

    harness.dialog.StartSizeScan(tree.Path());
    harness.dialog.WaitSizeScan();

    EXPECT_EQ(harness.dialog.m_nTotalBytes.load(), 0);
}

// The scan runs below every ordinary thread: on a processor kept busy it is still at its
// beginning when the dialog goes, and the dialog must not leave it counting into freed members.
TEST(SizeScan, LeavesNoThreadBehindWhenTheDialogGoesDuringAScan)
{
    const std::string& tree = LargeTree::Path();
    const int threadsBefore = ThreadsOfThisProcess();
    auto harness = std::make_unique<DialogHarness>();
    harness->dialog.m_nRunState = kRunRunning;
    BusyProcessor busy;

    harness->dialog.StartSizeScan(tree);
    const bool finishedEarly = harness->dialog.m_pScanDone->IsSet();
    busy.Release();
    harness.reset();

    EXPECT_FALSE(finishedEarly) << "the scan did not run at the lowest priority";
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
}

}  // namespace
