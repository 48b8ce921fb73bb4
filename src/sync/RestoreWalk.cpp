#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "platform/LocalFileFind.h"
#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"
#include "sync/FolderPlan.h"
#include "sync/ListingsAhead.h"
#include "sync/SharedTransfers.h"
#include "sync/StepRunner.h"
#include "sync/WalkLevel.h"
#include "transfer/TransferContext.h"

namespace {
// Which file a path leads to, if any; through a link, the file it points at, which is what a
// download replaces.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Gives a downloaded file the server's time, so that later runs find the two sides alike.
// A download that was stopped leaves in place whatever stood there before; that file keeps
// its own time, or a later run would take it for the server's copy.
void StampDownloadedFile(const std::string& path, const std::optional<FileIdentity>& before, std::int64_t time)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (before && before->device == info.st_dev && before->inode == info.st_ino) return;
    const timespec times[2] = {{static_cast<std::time_t>(time), 0}, {static_cast<std::time_t>(time), 0}};
    // A file whose times cannot be set is still restored; a later run merely asks about it.
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRealFolder(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder the user agreed to have replaced by the server's file goes only once that file is
// here, fetched beside it under a temporary name. False after a box has been shown.
bool ReplaceFolderByDownload(CBackupDlg& dlg, CFtpConnection* pConnection, const std::string& serverPath,
                             const std::string& folder, std::uint64_t size)
{
    const std::string staged = NewLocalTemporaryPath(folder);
    if (!dlg.DownloadFile(pConnection, serverPath, staged, size)) {
        dlg.MessageBox(dlg.TransferFailureBox("GetFile Error " + folder));
        return false;
    }
    if (!IdentityOf(staged)) return true;  // stopped: the folder stays as it is
    if (!dlg.DeleteLocalTree(folder)) {
        unlink(staged.c_str());
        return false;
    }
    if (rename(staged.c_str(), folder.c_str()) != 0) {
        unlink(staged.c_str());
        dlg.MessageBox(dlg.TransferFailureBox("GetFile Error " + folder));
        return false;
    }
    return true;
}

// Acts on a restore plan's steps: the local side, and the downloads.
class RestoreSteps : public StepRunner {
public:
    RestoreSteps(CBackupDlg& dlg, int nPair, CFtpConnection& connection)
        : m_dlg(dlg), m_nPair(nPair), m_connection(connection)
    {
    }
    CFtpConnection* Connection() override { return &m_connection; }

    bool Act(const FolderPlan& plan, const Step& step) override
    {
        switch (step.kind) {
            case StepKind::NameError:
                m_dlg.MessageBox("Name Error " + m_dlg.ShownServerPath(plan.Input().table.ServerPathAt(step.row)));
                return false;
            case StepKind::DeleteLocal: return m_dlg.DeleteLocalTree(plan.LocalPath(step)) != 0;
            case StepKind::MakeLocalFolder: return Unreachable(plan, step) || MakeFolder(plan.LocalPath(step));
            case StepKind::Recurse: return Recurse(plan, step);
            case StepKind::Fetch:
            case StepKind::ReplaceLocal: return Fetch(plan, step);
            default: return true;
        }
    }

private:
    // A server folder listed under a name it does not answer to: no local folder is made
    // from it, and nothing beneath it is restored. Told once per row.
    bool Unreachable(const FolderPlan& plan, const Step& step)
    {
        const CRemoteEntryArray& table = plan.Input().table;
        if (step.row == m_nUnreachableRow) return true;
        if (!m_dlg.PassesOverUnreachableFolder(m_connection, table.ElementAt(step.row).m_strName,
                                               table.ServerPathAt(step.row)))
            return false;
        m_nUnreachableRow = step.row;
        return true;
    }

    bool MakeFolder(const std::string& loc)
    {
        if (mkdir(loc.c_str(), 0777) == 0 || m_dlg.CreateLocalPath(loc)) return true;
        m_dlg.MessageBox("CreateDirectory Error " + loc);
        return false;
    }

    bool Recurse(const FolderPlan& plan, const Step& step)
    {
        if (Unreachable(plan, step)) return true;
        const std::string loc = plan.LocalPath(step);
        // A kept link is no folder to restore into: what it points at lies outside the pair.
        if (IsSymbolicLink(loc)) {
            m_dlg.MessageBox("CreateDirectory Error " + loc);
            return false;
        }
        return m_dlg.RestoreFolder(m_nPair, &m_connection, plan.Input().table.ServerPathAt(step.row), loc) != 0;
    }

    bool Fetch(const FolderPlan& plan, const Step& step)
    {
        const RemoteEntry& row = plan.Input().table.ElementAt(step.row);
        const std::string loc = plan.LocalPath(step);
        const std::string serverPath = m_dlg.EncodeName(plan.Input().table.ServerPathAt(step.row).c_str());
        const std::optional<FileIdentity> before = IdentityOf(loc);
        const bool agreed = step.kind == StepKind::ReplaceLocal;
        std::optional<DownloadResume> resume;
        if (const FolderPlan::ResumeSpot* spot = plan.ResumeSpotOf(step.row))
            resume = DownloadResume{JoinLocalPath(plan.Input().localFolder, spot->name), spot->leftBytes};
        const DownloadResume* resumeAt = resume ? &*resume : nullptr;
        if (agreed && IsRealFolder(loc)) {
            if (!ReplaceFolderByDownload(m_dlg, &m_connection, serverPath, loc, row.m_nSize)) return false;
        } else if (!m_dlg.DownloadFile(&m_connection, serverPath, loc, row.m_nSize, agreed, resumeAt) &&
                   (!m_dlg.CreateLocalPath(plan.Input().localFolder) ||
                    !m_dlg.DownloadFile(&m_connection, serverPath, loc, row.m_nSize, agreed, resumeAt))) {
            // A first download into a folder that is not there yet fails; the folder is then
            // made and the download tried once more. A failed download leaves no local file.
            // A full disk or a server that never ends the file stops the pair whatever the name.
            if (m_dlg.LastTransferFailure() == TransferFailure::Unexplained &&
                m_dlg.PassesOverUnreachableFetch(row.m_strName, plan.Input().table.ServerPathAt(step.row)))
                return true;
            m_dlg.MessageBox(m_dlg.TransferFailureBox("GetFile Error " + loc));
            return false;
        }
        if (row.m_nTimeSpan != kUnknownTimeSpan) StampDownloadedFile(loc, before, row.m_time);
        return true;
    }

    CBackupDlg& m_dlg;
    int m_nPair;
    CFtpConnection& m_connection;
    int m_nUnreachableRow = -1;  // of this folder's table, last found unreachable
};

// The downloads any of the pair's connections may fetch: all but one that resumes a copy left
// part way, and a file that takes the place of a folder, which the walk's own connection
// fetches beside it first.
class RestoreTransfers : public TransferSteps {
public:
    explicit RestoreTransfers(CBackupDlg& dlg) : m_dlg(dlg) {}

    std::optional<TransferJob> JobOf(const FolderPlan& plan, const Step& step) override
    {
        if (step.kind != StepKind::Fetch && step.kind != StepKind::ReplaceLocal) return std::nullopt;
        if (plan.ResumeSpotOf(step.row) != nullptr) return std::nullopt;
        const RemoteEntry& row = plan.Input().table.ElementAt(step.row);
        TransferJob job;
        job.upload = false;
        job.localPath = plan.LocalPath(step);
        job.replaceReadOnly = step.kind == StepKind::ReplaceLocal;
        if (job.replaceReadOnly && IsRealFolder(job.localPath)) return std::nullopt;
        job.serverPath = m_dlg.EncodeName(plan.Input().table.ServerPathAt(step.row).c_str());
        job.size = row.m_nSize;
        job.folder = plan.Input().localFolder;
        if (row.m_nTimeSpan != kUnknownTimeSpan) {
            job.afterward = [path = job.localPath, before = IdentityOf(job.localPath), time = row.m_time] {
                StampDownloadedFile(path, before, time);
            };
        }
        return job;
    }

    TransferFailed WhenFailed(const FolderPlan& plan, const Step& step) override
    {
        // Copies: the walk may have left the folder, and freed its table, before the download
        // is judged.
        return [&dlg = m_dlg, name = std::string(plan.Input().table.ElementAt(step.row).m_strName),
                serverPath = plan.Input().table.ServerPathAt(step.row), loc = plan.LocalPath(step)](const TransferResult& result) {
            // A full disk or a server that never ends the file stops the pair whatever the name.
            if (result.why == TransferFailure::Unexplained && dlg.PassesOverUnreachableFetch(name, serverPath))
                return true;
            dlg.MessageBox(CBackupDlg::TransferFailureBox("GetFile Error " + loc, result.why));
            return false;
        };
    }

private:
    CBackupDlg& m_dlg;
};

// The local pass moves no file: its steps act on the walk's own, once the transfers before
// them have ended.
class NoTransfers : public TransferSteps {
public:
    std::optional<TransferJob> JobOf(const FolderPlan&, const Step&) override { return std::nullopt; }
    TransferFailed WhenFailed(const FolderPlan&, const Step&) override { return {}; }
};
}  // namespace

int CBackupDlg::RestoreFolder(int nPair, CFtpConnection* pConnection, const std::string& serverFolder,
                              const std::string& localFolder)
{
    if (m_nRunState != kRunRunning) return 0;
    const WalkLevel level(m_nRestoreDepth);
    AppendLog("CheckDir " + localFolder);

    std::optional<FetchedListing> fetched = TakeListingAhead(*this, serverFolder);
    std::string listedDir;
    if (fetched) {
        listedDir = fetched->listedDir;
    } else if (!pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
        MessageBox("CWD Error " + ShownServerPath(serverFolder));
        return 0;
    } else if (!pConnection->GetCurrentDirectory(listedDir)) {
        MessageBox("GWD Error " + ShownServerPath(serverFolder));
        return 0;
    }
    const std::string curDir = DecodeName(listedDir.c_str());

    CRemoteEntryArray table;
    if (!ReadRemoteDir(*pConnection, curDir, table, true, fetched ? &*fetched : nullptr)) return 0;
    DropTemporaryEntries(table);
    // The pair's kept versions are no files of the folder's own.
    if (level.IsTop())
        for (int i = table.FindLast(kHistoryFolderName); i >= 0; i = table.FindLast(kHistoryFolderName)) table.RemoveAt(i);

    LocalListing local;
    if (!ListLocalFolder(localFolder, local) && m_nRunState == kRunRunning && IsFolder(localFolder)) {
        // A folder that is there but cannot be listed is not an empty one: taking it for
        // empty would fetch every server file over what it holds, without a question.
        MessageBox("FindFile Error " + localFolder);
        return 0;
    }
    const std::string relativeFolder = PathBeneath(m_pairChoices.localFolder, localFolder);
    const FolderInput input{localFolder, serverFolder, curDir, local, table, Coder(), RulesFor(relativeFolder, level.IsTop())};
    RestoreSteps steps(*this, nPair, *pConnection);
    const FolderPlan localPass = PlanRestoreLocalPass(input);
    Answers answers;
    NoTransfers noTransfers;
    const PlanEnd localEnd = RunPlanSharing(*this, nPair, localPass, steps, noTransfers, &answers);
    if (localEnd == PlanEnd::Failed) return 0;
    if (localEnd == PlanEnd::LeftAsIs) return 1;
    if (m_nRunState != kRunRunning) return 1;
    const FolderPlan serverPass = PlanRestoreServerPass(input, localPass, answers);
    m_nExcludedEntries += static_cast<std::int64_t>(serverPass.excluded);
    RestoreTransfers transfers(*this);
    return RunPlanSharing(*this, nPair, serverPass, steps, transfers) == PlanEnd::Failed ? 0 : 1;
}
