#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "sync/BackupSteps.h"

namespace {
// Counts the levels of one walk, so that its top level is known.
class WalkLevel {
public:
    explicit WalkLevel(int& depth) : m_depth(depth) { ++m_depth; }
    ~WalkLevel() { --m_depth; }
    WalkLevel(const WalkLevel&) = delete;
    WalkLevel& operator=(const WalkLevel&) = delete;
    bool IsTop() const { return m_depth == 1; }

private:
    int& m_depth;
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
    const std::string relativeFolder = PathBeneath(dlg.m_pairChoices.localFolder, localFolder);
    const FolderInput input{localFolder, serverFolder, listedFolder, local, table, dlg.Coder(),
                            dlg.RulesFor(relativeFolder, pairTop)};
    const FolderPlan plan = PlanBackupFolder(input);
    dlg.m_nExcludedEntries += static_cast<std::int64_t>(plan.excluded);
    if (dlg.Environment().dryRun) {
        DryRunSteps steps(dlg, nPair, connection);
        return RunPlan(dlg, nPair, plan, steps) != PlanEnd::Failed;
    }
    BackupSteps steps(dlg, nPair, connection);
    return RunPlan(dlg, nPair, plan, steps) != PlanEnd::Failed;
}

int CBackupDlg::BackupFolder(int nPair, CFtpConnection* pConnection, const std::string& localFolder,
                             const std::string& serverFolder)
{
    if (m_nRunState != kRunRunning) return 0;
    const WalkLevel level(m_nBackupDepth);
    AppendLog(ShownLine(*this, "CheckDir ", serverFolder));

    if (!pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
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
    std::string listedDir;
    if (!pConnection->GetCurrentDirectory(listedDir)) {
        MessageBox(ShownLine(*this, "GWD Error ", serverFolder));
        return 0;
    }
    const std::string curDir = DecodeName(listedDir.c_str());

    CRemoteEntryArray table;
    if (!ReadRemoteDir(*pConnection, curDir, table, false)) return 0;
    return BackupLevel(*this, nPair, *pConnection, localFolder, serverFolder, curDir, table, level.IsTop()) ? 1 : 0;
}
