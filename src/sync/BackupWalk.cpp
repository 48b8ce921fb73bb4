#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "sync/BackupSteps.h"
#include "sync/KeptVersions.h"
#include "sync/ListingsAhead.h"
#include "sync/SharedTransfers.h"
#include "sync/WalkLevel.h"
#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"

namespace {
// The server copies a folder's plan replaces or removes; a copy an upload left under its
// temporary name is none of the user's.
int ChangesOf(const FolderPlan& plan, const FolderInput& input)
{
    int changes = 0;
    for (const Step& step : plan.steps) {
        const bool removes = step.kind == StepKind::RemoveTree ||
                             (step.kind == StepKind::RemoveFile && !IsTemporaryName(input.table.ElementAt(step.row).m_strName));
        if (removes || (step.kind == StepKind::Upload && step.row >= 0)) ++changes;
    }
    return changes;
}

// Before a folder's changes are made: once those of the pair pass the profile's share of the
// pair's server files listed so far, and at least kGuardLeast, the run asks once whether to
// go on. No stops the pair with nothing of the folder changed.
bool GoesOnPastGuard(CBackupDlg& dlg, int nPair, int changes)
{
    constexpr int kGuardLeast = 20;
    CBackupDlg::MassChangeGuard& guard = dlg.m_guard;
    guard.changed += changes;
    const int percent = dlg.m_options.guardPercent;
    if (changes == 0 || percent == 0 || guard.asked || guard.changed < kGuardLeast ||
        static_cast<std::int64_t>(guard.changed) * 100 <= static_cast<std::int64_t>(guard.serverFiles) * percent)
        return true;
    guard.asked = true;
    std::string question = "このバックアップは、サーバーフォルダ " + dlg.m_strRemote[nPair] + " でこれまでに見たファイル " +
                           std::to_string(guard.serverFiles) + " 個のうち " + std::to_string(guard.changed) +
                           " 個を置き換えるか削除します。\n"
                           "誤操作やランサムウェアで変わったファイルでないか、確かめてください。";
    if (dlg.PairVersions() != nullptr)
        question += "\nここまでに置き換えや削除をした古い版は " + dlg.ShownServerPath(dlg.PairVersions()->HistoryFolder()) +
                    " に残っています。";
    return dlg.AskQuestion(question + "\n\n続けますか？");
}

// The uploads any of the pair's connections may send: those that start afresh, of names in
// ASCII or once a name beyond it has been probed and checked, which the walk's own connection
// does, in the plan's order.
class BackupTransfers : public TransferSteps {
public:
    // keeping: where versions are kept, the walk's own runner, and only the stores of files
    // the server does not have yet, which replace nothing, go to any connection; the others
    // move the old copy aside on the walk's own connection, as one that found the server
    // full does once more there, where the oldest kept runs make room.
    explicit BackupTransfers(CBackupDlg& dlg, StepRunner* keeping = nullptr) : m_dlg(dlg), m_pKeeping(keeping) {}

    std::optional<TransferJob> JobOf(const FolderPlan& plan, const Step& step) override
    {
        if (step.kind != StepKind::Upload || (m_pKeeping != nullptr && step.row >= 0)) return std::nullopt;
        if (!m_dlg.NamesBeyondAsciiSettled() && !IsAscii(m_dlg.EncodeName(std::string(plan.Text(step)).c_str())))
            return std::nullopt;
        // A store that resumes a copy left part way goes on the walk's own connection.
        if (plan.ResumeSpotOf(step.local) != nullptr) return std::nullopt;
        TransferJob job;
        job.localPath = plan.LocalPath(step);
        job.serverPath = m_dlg.EncodeName(plan.ServerPath(step).c_str());
        job.size = plan.Input().local.entries[static_cast<std::size_t>(step.local)].size;
        job.folder = m_dlg.EncodeName(plan.Input().listedFolder.c_str());
        return job;
    }

    TransferFailed WhenFailed(const FolderPlan& plan, const Step& step) override
    {
        return [this, &plan, step, line = ShownLine(m_dlg, "PutFile Error ", plan.ServerPath(step))](const TransferResult& result) {
            // A backup's plan outlives its transfers (each folder's end waits for them).
            if (m_pKeeping != nullptr && result.why == TransferFailure::ServerFull) return m_pKeeping->Act(plan, step);
            m_dlg.MessageBox(CBackupDlg::TransferFailureBox(line, result.why));
            return false;
        };
    }

private:
    CBackupDlg& m_dlg;
    StepRunner* m_pKeeping;
};
}  // namespace

bool BackupLevel(CBackupDlg& dlg, int nPair, CFtpConnection& connection, const std::string& localFolder,
                 const std::string& serverFolder, const std::string& listedFolder, const CRemoteEntryArray& table,
                 bool pairTop)
{
    LocalListing local;
    if (!ListLocalFolder(localFolder, local)) {
        // A folder that cannot be listed (missing, unreadable) is not an empty one: taking it
        // for empty would remove the whole server copy in the removal pass.
        dlg.MessageBox("FindFile Error " + localFolder);
        return false;
    }
    // The kept versions are never backed up into.
    if (pairTop) std::erase_if(local.entries, [](const LocalEntry& entry) { return entry.name == kHistoryFolderName; });
    for (int i = 0; i < table.GetSize(); ++i) dlg.m_guard.serverFiles += table.ElementAt(i).m_bDirectory ? 0 : 1;
    const std::string relativeFolder = PathBeneath(dlg.m_pairChoices.localFolder, localFolder);
    const FolderInput input{localFolder, serverFolder, listedFolder, local, table, dlg.Coder(),
                            dlg.RulesFor(relativeFolder, pairTop)};
    const FolderPlan plan = PlanBackupFolder(input);
    dlg.m_nExcludedEntries += static_cast<std::int64_t>(plan.excluded);
    if (dlg.Environment().dryRun) {
        DryRunSteps steps(dlg, nPair, connection);
        return RunPlan(dlg, nPair, plan, steps) != PlanEnd::Failed;
    }
    if (!GoesOnPastGuard(dlg, nPair, ChangesOf(plan, input))) return false;
    if (KeptVersions* versions = dlg.PairVersions()) {
        KeepingSteps steps(dlg, nPair, connection, *versions);
        BackupTransfers transfers(dlg, &steps);
        return RunPlanSharing(dlg, nPair, plan, steps, transfers) != PlanEnd::Failed;
    }
    BackupSteps steps(dlg, nPair, connection);
    BackupTransfers transfers(dlg);
    return RunPlanSharing(dlg, nPair, plan, steps, transfers) != PlanEnd::Failed;
}

int CBackupDlg::BackupFolder(int nPair, CFtpConnection* pConnection, const std::string& localFolder,
                             const std::string& serverFolder, bool madeNow)
{
    if (m_nRunState != kRunRunning) return 0;
    const WalkLevel level(m_nBackupDepth);
    AppendLog(ShownLine(*this, "CheckDir ", serverFolder));

    std::optional<FetchedListing> fetched = TakeListingAhead(*this, serverFolder);
    std::string listedDir;
    if (fetched) {
        listedDir = fetched->listedDir;
    } else if (!pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
        if (Environment().dryRun) {
            // A folder the backup would make: it would list nothing.
            CRemoteEntryArray table;
            table.SetFolder(serverFolder);
            return BackupLevel(*this, nPair, *pConnection, localFolder, serverFolder, serverFolder, table,
                               level.IsTop()) ? 1 : 0;
        }
        if (!CreateRemotePath(pConnection, EncodeName(serverFolder.c_str())) ||
            !pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
            MessageBox(ShownLine(*this, "CWD Error ", serverFolder));
            return 0;
        }
    }
    if (!fetched && !pConnection->GetCurrentDirectory(listedDir)) {
        MessageBox(ShownLine(*this, "GWD Error ", serverFolder));
        return 0;
    }
    const std::string curDir = DecodeName(listedDir.c_str());

    // The pair's kept versions, for the whole walk of the pair; their old runs go first.
    if (level.IsTop()) {
        m_guard = {};
        m_pKeptVersions.reset();
        if (m_options.keepDays > 0) {
            m_pKeptVersions = std::make_unique<KeptVersions>(*this, *pConnection, curDir, m_nRunStart);
            if (!Environment().dryRun) {
                m_pKeptVersions->PruneOlderThan(m_options.keepDays, TheClock().Now());
                if (!pConnection->SetCurrentDirectory(EncodeName(curDir.c_str()))) {
                    MessageBox(ShownLine(*this, "CWD Error ", serverFolder));
                    return 0;
                }
            }
        }
    }

    CRemoteEntryArray table;
    table.SetFolder(curDir);
    if (!madeNow && !ReadRemoteDir(*pConnection, curDir, table, false, fetched ? &*fetched : nullptr)) return 0;
    // The kept versions are no server-only entry.
    if (level.IsTop())
        for (int i = table.FindLast(kHistoryFolderName); i >= 0; i = table.FindLast(kHistoryFolderName)) table.RemoveAt(i);
    return BackupLevel(*this, nPair, *pConnection, localFolder, serverFolder, curDir, table, level.IsTop()) ? 1 : 0;
}
