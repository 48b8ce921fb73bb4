#include <exception>
#include <optional>

#include "control/BackupDlg.h"
#include "control/PairJob.h"
#include "control/RunExclusion.h"
#include "ftp/FtpConnection.h"
#include "platform/RunLocks.h"
#include "sync/NamesKept.h"

namespace {
// The server controls locked while a run is active, in the order they are locked.
constexpr int kServerControls[] = {ids::kServer, ids::kUser, ids::kPassword, ids::kPassive, ids::kKanji};

enum class Command { Backup, Restore };

void EnableServerControls(DialogView& view, bool enable)
{
    for (int id : kServerControls) view.EnableControl(id, enable);
}

// The Backup and Restore commands: one job per usable pair, in pair order, until one fails.
void RunCommand(CBackupDlg& dlg, Command command)
{
    if (dlg.m_nRunState != kRunIdle) return;
    // A failure no job handles must still leave the window idle and usable, so it is held
    // until the run is closed and then shown.
    std::optional<std::string> unhandled;
    bool everyJobSucceeded = true;
    // Held from here to the run's end: a second window or a timer's run of the same profile,
    // or of another profile on the same server folder, would take the other's temporary
    // uploads for leftovers and remove them.
    RunLocks locks(RunLocks::UserFolder());
    const char* name = command == Command::Backup ? "Backup" : "Restore";
    try {
        // The record names the settings the run is made with, and holds the save's box too.
        dlg.UpdateData(true);
        dlg.BeginRunRecord(name);
        dlg.SaveSettings();
        if (const std::optional<std::string> unopened = dlg.UnopenedPasswordText()) {
            dlg.m_bLastRunCompleted = false;
            dlg.MessageBox(*unopened);
            dlg.EndRunRecord("not run");
            return;
        }
        if (const std::optional<std::string> busy = LockOutOtherRuns(dlg, locks)) {
            dlg.m_bLastRunCompleted = false;
            dlg.MessageBox(*busy);
            dlg.EndRunRecord("not run");
            return;
        }
        // Successive backups keep adding to the log; a restore starts it afresh.
        if (command == Command::Restore) dlg.m_edtLog.SetWindowText("");
        constexpr std::int64_t kKiB = 1024;
        dlg.m_upLimiter.Start(*dlg.Environment().clock, dlg.m_options.uploadLimitKiB * kKiB);
        dlg.m_downLimiter.Start(*dlg.Environment().clock, dlg.m_options.downloadLimitKiB * kKiB);
        dlg.m_nExcludedEntries = 0;
        EnableServerControls(dlg.View(), false);
        for (CProgressCtrl& bar : dlg.m_ctlPairBar) bar.SetPos(0);
        dlg.m_ctlFileBar.SetPos(0);
        // Running before the pump that paints all this: a click that pump dispatches must
        // find the run started, so that Backup is ignored rather than nested and Exit asks
        // for a stop rather than closing the window over a run that then goes on unseen.
        dlg.m_nRunState = kRunRunning;
        dlg.m_nRunStart = dlg.Environment().clock->Now();
        dlg.PumpMessages();

        for (int i = 0; i < kPairs; ++i) {
            if (!dlg.IsUsablePair(i)) continue;
            dlg.m_nRunPair = i;
            const int result = command == Command::Backup ? dlg.BackupPair(i) : dlg.RestorePair(i);
            dlg.m_nRunPair = -1;
            dlg.RecordPairFigures(i);
            if (result == 0) {
                everyJobSucceeded = false;
                break;
            }
        }
    } catch (const std::exception& failure) {
        unhandled = failure.what();
        everyJobSucceeded = false;
        dlg.m_nRunPair = -1;
    }

    const bool stopped = dlg.m_nRunState == kRunStopRequested;
    dlg.m_nRunState = kRunIdle;
    dlg.m_bLastRunCompleted = everyJobSucceeded;
    std::string endLine = command == Command::Backup ? "End of Backup" : "End of Restor";
    // What the exclusions left out is counted, never named one by one.
    if (dlg.m_nExcludedEntries > 0) endLine += " (" + std::to_string(dlg.m_nExcludedEntries) + " excluded)";
    dlg.AppendLog(endLine);
    EnableServerControls(dlg.View(), true);
    // No automatic dial-up line exists here to be hung up.
    if (unhandled) dlg.MessageBox(*unhandled);
    dlg.EndRunRecord(stopped ? "stopped" : everyJobSucceeded ? "completed" : "failed");
}

// Waits for the job's size scan on every way out of the job, an escaping failure included,
// so that no scan outlives its pair.
class ScanWait {
public:
    explicit ScanWait(CBackupDlg& dlg) : m_dlg(dlg) {}
    ~ScanWait() { m_dlg.WaitSizeScan(); }
    ScanWait(const ScanWait&) = delete;
    ScanWait& operator=(const ScanWait&) = delete;

private:
    CBackupDlg& m_dlg;
};
}  // namespace

void CBackupDlg::OnOK() { RunCommand(*this, Command::Backup); }

void CBackupDlg::OnRestore() { RunCommand(*this, Command::Restore); }

void CBackupDlg::OnCancel()
{
    if (m_nRunState == kRunIdle) {
        // The first time the save fails the window stays, so that what was typed is not lost
        // unseen: the box has said where and why.
        if (!SaveSettings() && !m_bExitSaveFailed) {
            m_bExitSaveFailed = true;
            return;
        }
        m_view.EndDialog(ids::kCancel);
    }
    m_nRunState = kRunStopRequested;
}

int CBackupDlg::BackupPair(int nPair)
{
    StartPairCounters(*this);
    // Each pair has a connection, and a server, of its own.
    m_bNamesKeptChecked = false;
    m_bNamesProbed = false;
    m_namesListed.reset();
    // The job works on the folders as they were when it started; the folder buttons may
    // rewrite the settings during the run.
    const std::string localFolder = m_strLocal[nPair];
    const std::string serverFolder = m_strRemote[nPair];
    if (!TakePairChoices(nPair, localFolder)) return 0;

    StartSizeScan(localFolder);
    // The session is closed inside, before the wait, on every path.
    const ScanWait waitForScan(*this);
    return RunWalkOverFreshSession(*this, serverFolder, [&](CFtpConnection* connection, const std::string& server) {
        // A backup writes to the server anyway: it may learn the server's clock by a file
        // of its own. A dry run writes nothing, not even that.
        if (!Environment().dryRun) connection->AllowClockProbe();
        const int result = BackupFolder(nPair, connection, localFolder, server);
        // Kept for the restores and dry runs to come, which cannot probe.
        if (const std::optional<ServerClocks> learned = connection->LearnedClocks()) RememberServerClocks(*learned);
        // The pair's versions speak through this connection, which ends with the session.
        m_pKeptVersions.reset();
        return result;
    });
}
