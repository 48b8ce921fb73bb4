/*
 * Carries out the steps of a folder's backup plan on the server, one call for each step. Act picks
 * the handler by the step's kind, while MayAct and Resolve answer beforehand whether a name may be
 * stored and whether an undecided file is uploaded or skipped. Server paths stay in the plan's
 * spelling for logs, boxes and comparisons, and pass through EncodeName where they are handed to a
 * call that sends them. MakeFolder leaves its path in m_strMadeFolder for a later Recurse step of
 * the same runner.
 */
#include "sync/BackupSteps.h"

#include <optional>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "platform/TemporaryName.h"
#include "transfer/TransferContext.h"

std::string ShownLine(const CBackupDlg& dlg, const char* verb, const std::string& serverPath)
{
    return std::string(verb) + dlg.ShownServerPath(serverPath);
}

bool BackupSteps::Act(const FolderPlan& plan, const Step& step)
{
    switch (step.kind) {
        case StepKind::NameError: m_dlg.MessageBox("Name Error " + plan.LocalPath(step)); return false;
        case StepKind::RemoveFile: return RemoveFile(plan.Input().table, step.row);
        case StepKind::RemoveTree: return RemoveTree(plan.Input().table, step.row);
        case StepKind::MakeFolder: return MakeFolder(plan.ServerPath(step));
        case StepKind::Recurse: {
            const std::string folder = plan.ServerPath(step);
            // Only the last folder made is remembered: after making a and then b, entering a reads
            // its listing as usual. Deeper levels use runners of their own and leave this one's
            // path alone.
            return m_dlg.BackupFolder(m_nPair, &m_connection, plan.LocalPath(step), folder, folder == m_strMadeFolder) != 0;
        }
        case StepKind::Upload: return Upload(plan, step);
        // Kinds with nothing to do on the server, such as Skip, count as done.
        default: return true;
    }
}

bool BackupSteps::MayAct(const FolderPlan& plan, const Step& step)
{
    if (step.kind != StepKind::Upload && step.kind != StepKind::MakeFolder) return true;
    return m_dlg.MayStoreName(m_connection, plan.Input().listedFolder, std::string(plan.Text(step)),
                              plan.ServerPath(step));
}

StepKind BackupSteps::Resolve(const FolderPlan& plan, const Step& step)
{
    // step.local indexes the local entries unchecked, so the step must come from this plan and
    // have a local side.
    const std::int64_t localTime = plan.Input().local.entries[static_cast<std::size_t>(step.local)].time;
    return m_dlg.ServerCopyWrittenAfter(m_connection, plan.ServerPath(step), localTime) ? StepKind::Skip
                                                                                        : StepKind::Upload;
}

bool BackupSteps::RemoveFile(const CRemoteEntryArray& table, int row)
{
    const std::string path = table.ServerPathAt(row);
    // The pass-over is asked only after the server has refused the removal.
    if (m_connection.Remove(m_dlg.EncodeName(path.c_str())) ||
        m_dlg.PassesOverUnreachableRemoval(m_connection, table.Folder(), table.ElementAt(row).m_strName, path))
        return true;
    // A copy of our own left behind (a clock probe's file, a temporary upload) on a server
    // that will not delete it blocks nothing: it is no file of the user's.
    if (IsTemporaryName(table.ElementAt(row).m_strName)) {
        m_dlg.AppendLog(ShownLine(m_dlg, kNotRemovedByServer, path));
        return true;
    }
    m_dlg.MessageBox(ShownLine(m_dlg, "Remove Error ", path));
    return false;
}

// Unlike RemoveFile, this makes no exception for temporary names: a tree that neither goes nor is
// passed over ends in a box and false.
bool BackupSteps::RemoveTree(const CRemoteEntryArray& table, int row)
{
    const std::string path = table.ServerPathAt(row);
    if (m_dlg.RemoveRemoteTree(&m_connection, m_dlg.EncodeName(path.c_str())) ||
        m_dlg.PassesOverUnreachableRemoval(m_connection, table.Folder(), table.ElementAt(row).m_strName, path))
        return true;
    m_dlg.MessageBox(ShownLine(m_dlg, "RemoveDirectory Error ", path));
    return false;
}

bool BackupSteps::MakeFolder(const std::string& path)
{
    if (m_connection.CreateDirectory(m_dlg.EncodeName(path.c_str())) ||
        m_dlg.CreateRemotePath(&m_connection, m_dlg.EncodeName(path.c_str()))) {
        // Set on success only. Act compares it with ServerPath of the Recurse step, so it must
        // keep the unencoded spelling.
        m_strMadeFolder = path;
        return true;
    }
    m_dlg.MessageBox(ShownLine(m_dlg, "CreateDirectory Error ", path));
    return false;
}

bool BackupSteps::Upload(const FolderPlan& plan, const Step& step, const UploadHooks* hooks, const bool* givenUp)
{
    const std::string srv = plan.ServerPath(step);
    const std::string loc = plan.LocalPath(step);
    const std::string& folder = plan.Input().listedFolder;
    const std::uint64_t size = plan.Input().local.entries[static_cast<std::size_t>(step.local)].size;
    const std::string name(plan.Text(step));
    // Read through the pointer at each call, since the flag may turn true while UploadFile runs.
    const auto givenUpNow = [givenUp] { return givenUp != nullptr && *givenUp; };
    std::optional<UploadResume> resume;
    if (const FolderPlan::ResumeSpot* spot = plan.ResumeSpotOf(step.local)) {
        const LocalEntry& entry = plan.Input().local.entries[static_cast<std::size_t>(step.local)];
        const std::string temporary = folder + "/" + spot->name;
        // Whole seconds and the nanosecond part become one count: 2 s and 5 ns give 2'000'000'005.
        resume = UploadResume{m_dlg.EncodeName(temporary.c_str()), spot->leftBytes,
                              entry.time * 1'000'000'000 + entry.timeNs};
    }
    // Points into resume, which therefore has to outlive both stores; null when the plan has no
    // spot to resume from.
    const UploadResume* resumeAt = resume ? &*resume : nullptr;
    if (!m_dlg.UploadFile(&m_connection, loc, m_dlg.EncodeName(srv.c_str()), size, hooks, resumeAt)) {
        if (givenUpNow()) return false;
        // The server folder may have gone since it was listed: make it again, once.
        if (!m_dlg.CreateRemotePath(&m_connection, m_dlg.EncodeName(folder.c_str())) ||
            !m_dlg.UploadFile(&m_connection, loc, m_dlg.EncodeName(srv.c_str()), size, hooks, resumeAt)) {
            // The second store can be given up as well, and its box must not be followed by
            // another.
            if (givenUpNow()) return false;
            m_dlg.MessageBox(m_dlg.TransferFailureBox(ShownLine(m_dlg, "PutFile Error ", srv)));
            return false;
        }
    }
    // A completed store is not yet success: the step's result is that of the name check.
    return m_dlg.NameKeptAfterUpload(m_connection, folder, name, srv);
}
