#include "control/BackupDlg.h"
#include "sync/BackupSteps.h"

bool DryRunSteps::Act(const FolderPlan& plan, const Step& step)
{
    switch (step.kind) {
        case StepKind::Upload:
        case StepKind::MakeFolder:
        case StepKind::RemoveFile:
        case StepKind::RemoveTree: return true;
        case StepKind::Recurse: {
            // A folder the server has is entered and listed; one the backup would make (no
            // folder row) would list nothing.
            if (step.row >= 0) return BackupSteps::Act(plan, step);
            if (m_dlg.m_nRunState != kRunRunning) return false;
            const std::string folder = plan.ServerPath(step);
            m_dlg.AppendLog(ShownLine(m_dlg, "CheckDir ", folder));
            CRemoteEntryArray table;
            table.SetFolder(folder);
            return BackupLevel(m_dlg, m_nPair, m_connection, plan.LocalPath(step), folder, folder, table, false);
        }
        default: return BackupSteps::Act(plan, step);
    }
}

bool DryRunSteps::MayAct(const FolderPlan& plan, const Step& step)
{
    (void)plan;
    (void)step;
    return true;
}
