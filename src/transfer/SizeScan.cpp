#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "control/BackupDlg.h"
#include "platform/LocalFileFind.h"
#include "platform/TemporaryName.h"

namespace {
constexpr auto kScanHeadStart = std::chrono::milliseconds(300);

// The lowest priority Linux gives a thread, so the count never slows the backup down. Where
// the idle policy is refused, the highest nice value of this thread alone.
void LowerThisThreadToIdlePriority()
{
    sched_param parameters{};
    parameters.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters) == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}
}  // namespace

void CBackupDlg::StartSizeScan(const std::string& folder)
{
    // Scans never overlap: the folder is not rewritten under a thread still reading it.
    if (m_scanThread.joinable()) m_scanThread.join();
    m_nLastTotal = 0;
    m_nTotalBytes = 0;
    m_strScanFolder = folder;
    m_pScanDone->Reset();
    try {
        m_scanThread = std::jthread(SizeScanThreadProc, this);
    } catch (const std::system_error&) {
        // The pair runs without a total rather than not at all; the wait must not hang.
        m_pScanDone->Set();
    }
    // The walk starts once the scan has had its head start, or sooner when it has already
    // counted the whole tree: the total is then final, and waiting on would only cost time.
    m_pScanDone->WaitFor(kScanHeadStart);
}

unsigned CBackupDlg::SizeScanThreadProc(CBackupDlg* dialog)
{
    LowerThisThreadToIdlePriority();
    dialog->ScanLocalTree(dialog->m_strScanFolder);
    dialog->m_pScanDone->Set();
    return 0;
}

// Each folder adds its own files' bytes once its listing is done, so the shared total is
// touched once per folder, deepest first. Hidden entries count, but for the temporary copies
// of transfers; a linked folder is not entered (a loop, or a jump out of the tree); a link to
// a file counts its target's size; devices, sockets and named pipes count nothing, as the
// backup never sends them.
void CBackupDlg::ScanLocalTree(const std::string& folder)
{
    LocalFileFind finder;
    std::int64_t levelBytes = 0;
    bool more = finder.FindFile(folder);
    // The pair's exclusions hold here as in the walk: an excluded entry is not counted, an
    // excluded folder not entered.
    const ExclusionPatterns& exclusions = m_pairChoices.exclusions;
    const std::string relativeFolder = exclusions.Empty() ? std::string() : PathBeneath(m_pairChoices.localFolder, folder);
    while (m_nRunState.load() == kRunRunning && more) {
        more = finder.FindNextFile();
        if (finder.IsDots() || IsReservedName(finder.GetFileName())) continue;
        if (!exclusions.Empty() &&
            exclusions.IsExcluded(relativeFolder.empty() ? finder.GetFileName() : relativeFolder + "/" + finder.GetFileName(),
                                  finder.IsDirectory()))
            continue;
        if (finder.IsDirectory()) {
            ScanLocalTree(finder.GetFilePath());
        } else if ((finder.IsRegularFile() && !IsTemporaryName(finder.GetFileName())) || finder.IsLinkToFile()) {
            levelBytes += static_cast<std::int64_t>(finder.GetLength());
        }
    }
    finder.Close();
    m_nTotalBytes.fetch_add(levelBytes);
}

void CBackupDlg::WaitSizeScan()
{
    m_pScanDone->Wait();
    if (m_scanThread.joinable()) m_scanThread.join();
}
