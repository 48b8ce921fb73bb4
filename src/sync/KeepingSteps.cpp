#include "control/BackupDlg.h"
#include "sync/BackupSteps.h"
#include "sync/KeptVersions.h"
#include "platform/TemporaryName.h"

bool KeepingSteps::Act(const FolderPlan& plan, const Step& step)
{
    const CRemoteEntryArray& table = plan.Input().table;
    switch (step.kind) {
        case StepKind::RemoveFile:
            // A copy an upload left under its temporary name is no version of the user's.
            if (IsTemporaryName(table.ElementAt(step.row).m_strName)) return RemoveFile(table, step.row);
            return MoveAside(table, step.row);
        case StepKind::RemoveTree: return MoveAside(table, step.row);
        case StepKind::Upload: return UploadKeeping(plan, step);
        default: return BackupSteps::Act(plan, step);
    }
}

bool KeepingSteps::UploadKeeping(const FolderPlan& plan, const Step& step)
{
    const std::string srv = plan.ServerPath(step);
    // The old copy goes into the run's folder once the new one is complete under its
    // temporary name, and not at all when the store fails or is stopped. The server out of
    // space: the oldest kept runs go, one by one, while the store is tried again.
    bool givenUp = false;
    UploadHooks hooks;
    if (step.row >= 0) hooks.beforeReplacing = [&] { return !(givenUp = !m_versions.MoveAside(srv)); };
    hooks.makeRoom = [this] { return m_versions.PruneOldest(); };
    hooks.cannotKeep = [&] {
        givenUp = true;
        m_versions.SayCannotKeep(srv);
    };
    return Upload(plan, step, &hooks, &givenUp);
}

bool KeepingSteps::MoveAside(const CRemoteEntryArray& table, int row)
{
    const std::string path = table.ServerPathAt(row);
    if (m_versions.TryMoveAside(path) ||
        m_dlg.PassesOverUnreachableRemoval(m_connection, table.Folder(), table.ElementAt(row).m_strName, path))
        return true;
    m_versions.SayCannotKeep(path);
    return false;
}
