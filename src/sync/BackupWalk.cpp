#include "control/BackupDlg.h"
#include "sync/FolderPlan.h"
#include "sync/StepRunner.h"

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

// Log lines and boxes show the server path in UTF-8, as the user knows it.
std::string Shown(const CBackupDlg& dlg, const char* format, const std::string& serverPath)
{
    return std::string(format) + dlg.ShownServerPath(serverPath);
}

// Acts on a backup plan's steps against the server.
class BackupSteps : public StepRunner {
public:
    BackupSteps(CBackupDlg& dlg, int nPair, CFtpConnection& connection)
        : m_dlg(dlg), m_nPair(nPair), m_connection(connection)
    {
    }

    bool Act(const FolderPlan& plan, const Step& step) override
    {
        switch (step.kind) {
            case StepKind::NameError: m_dlg.MessageBox("Name Error " + plan.LocalPath(step)); return false;
            case StepKind::RemoveFile: return RemoveFile(plan.Input().table, step.row);
            case StepKind::RemoveTree: return RemoveTree(plan.Input().table, step.row);
            case StepKind::MakeFolder: return MakeFolder(plan.ServerPath(step));
            case StepKind::Recurse:
                return m_dlg.BackupFolder(m_nPair, &m_connection, plan.LocalPath(step), plan.ServerPath(step)) != 0;
            case StepKind::Upload: return Upload(plan, step);
            default: return true;
        }
    }

    // A name beyond ASCII is stored only on a server seen to list such names as sent.
    bool MayAct(const FolderPlan& plan, const Step& step) override
    {
        if (step.kind != StepKind::Upload && step.kind != StepKind::MakeFolder) return true;
        return m_dlg.MayStoreName(m_connection, plan.Input().listedFolder, std::string(plan.Text(step)),
                                  plan.ServerPath(step));
    }

    StepKind Resolve(const FolderPlan& plan, const Step& step) override
    {
        const std::int64_t localTime = plan.Input().local.entries[static_cast<std::size_t>(step.local)].time;
        return m_dlg.ServerCopyWrittenAfter(m_connection, plan.ServerPath(step), localTime) ? StepKind::Skip
                                                                                            : StepKind::Upload;
    }

private:
    bool RemoveFile(const CRemoteEntryArray& table, int row)
    {
        const std::string path = table.ServerPathAt(row);
        if (m_connection.Remove(m_dlg.EncodeName(path.c_str())) ||
            m_dlg.PassesOverUnreachableRemoval(table.ElementAt(row).m_strName, path))
            return true;
        m_dlg.MessageBox(Shown(m_dlg, "Remove Error ", path));
        return false;
    }

    bool RemoveTree(const CRemoteEntryArray& table, int row)
    {
        const std::string path = table.ServerPathAt(row);
        if (m_dlg.RemoveRemoteTree(&m_connection, m_dlg.EncodeName(path.c_str())) ||
            m_dlg.PassesOverUnreachableRemoval(table.ElementAt(row).m_strName, path))
            return true;
        m_dlg.MessageBox(Shown(m_dlg, "RemoveDirectory Error ", path));
        return false;
    }

    bool MakeFolder(const std::string& path)
    {
        if (m_connection.CreateDirectory(m_dlg.EncodeName(path.c_str())) ||
            m_dlg.CreateRemotePath(&m_connection, m_dlg.EncodeName(path.c_str())))
            return true;
        m_dlg.MessageBox(Shown(m_dlg, "CreateDirectory Error ", path));
        return false;
    }

    bool Upload(const FolderPlan& plan, const Step& step)
    {
        const std::string srv = plan.ServerPath(step);
        const std::string loc = plan.LocalPath(step);
        const std::uint64_t size = plan.Input().local.entries[static_cast<std::size_t>(step.local)].size;
        const std::string name(plan.Text(step));
        if (!m_dlg.UploadFile(&m_connection, loc, m_dlg.EncodeName(srv.c_str()), size)) {
            // The server folder may have gone since it was listed: make it again, once.
            if (!m_dlg.CreateRemotePath(&m_connection, m_dlg.EncodeName(plan.Input().listedFolder.c_str())) ||
                !m_dlg.UploadFile(&m_connection, loc, m_dlg.EncodeName(srv.c_str()), size)) {
                m_dlg.MessageBox(m_dlg.TransferFailureBox(Shown(m_dlg, "PutFile Error ", srv)));
                return false;
            }
        }
        return m_dlg.NameKeptAfterUpload(m_connection, plan.Input().listedFolder, name, srv);
    }

    CBackupDlg& m_dlg;
    int m_nPair;
    CFtpConnection& m_connection;
};
}  // namespace

int CBackupDlg::BackupFolder(int nPair, CFtpConnection* pConnection, const std::string& localFolder,
                             const std::string& serverFolder)
{
    if (m_nRunState != kRunRunning) return 0;
    const WalkLevel level(m_nBackupDepth);
    AppendLog(Shown(*this, "CheckDir ", serverFolder));

    if (!pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
        if (!CreateRemotePath(pConnection, EncodeName(serverFolder.c_str())) ||
            !pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
            MessageBox(Shown(*this, "CWD Error ", serverFolder));
            return 0;
        }
    }
    std::string listedDir;
    if (!pConnection->GetCurrentDirectory(listedDir)) {
        MessageBox(Shown(*this, "GWD Error ", serverFolder));
        return 0;
    }
    const std::string curDir = DecodeName(listedDir.c_str());

    CRemoteEntryArray table;
    if (!ReadRemoteDir(*pConnection, curDir, table, false)) return 0;
    LocalListing local;
    if (!ListLocalFolder(localFolder, local)) {
        // A folder that cannot be listed (missing, unreadable) is not an empty one: taking it
        // for empty would remove the whole server copy in the removal pass.
        MessageBox("FindFile Error " + localFolder);
        return 0;
    }
    const std::string relativeFolder = PathBeneath(m_pairChoices.localFolder, localFolder);
    const FolderInput input{localFolder, serverFolder, curDir, local, table, Coder(), RulesFor(relativeFolder, level.IsTop())};
    const FolderPlan plan = PlanBackupFolder(input);
    m_nExcludedEntries += static_cast<std::int64_t>(plan.excluded);
    BackupSteps steps(*this, nPair, *pConnection);
    return RunPlan(*this, nPair, plan, steps) == PlanEnd::Failed ? 0 : 1;
}
