#include "sync/StepRunner.h"

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "ftp/InternetException.h"

namespace {
// A step during which the server ended the session (vsftpd's "500 OOPS: ...", a dropped
// control connection) goes once more on a fresh login of its connection; a second end, or a
// login refused, stops the pair with the server's own words.
bool ActOnce(CBackupDlg& dlg, StepRunner& runner, const FolderPlan& plan, const Step& step)
{
    try {
        return runner.Act(plan, step);
    } catch (const CInternetException& ended) {
        CFtpConnection* connection = runner.Connection();
        if (!ended.IsSessionEnded() || connection == nullptr || dlg.m_nRunState != kRunRunning) throw;
        std::string words;
        ended.GetErrorMessage(words);
        dlg.AppendLog("Login Again (" + words + ")");
        if (!connection->LogInAgain()) throw;
        dlg.AgreeNameCoding(*connection);
    }
    return runner.Act(plan, step);
}

void FinishEntry(CBackupDlg& dlg, int nPair, const Step* opener, const FolderInput& input)
{
    if (opener == nullptr) return;
    switch (opener->end) {
        case EntryEnd::Nothing: return;
        case EntryEnd::Pump: break;
        case EntryEnd::CountLocal:
            dlg.m_nCheckedBytes += static_cast<std::int64_t>(input.local.entries[static_cast<std::size_t>(opener->local)].size);
            dlg.UpdatePairProgress(nPair);
            break;
        case EntryEnd::CountRow:
            dlg.m_nCheckedBytes += static_cast<std::int64_t>(input.table.ElementAt(opener->row).m_nSize);
            dlg.UpdatePairProgress(nPair);
            break;
        case EntryEnd::Progress: dlg.UpdatePairProgress(nPair); break;
    }
    dlg.PumpMessages();
}
}  // namespace

PlanEnd RunPlan(CBackupDlg& dlg, int nPair, const FolderPlan& plan, StepRunner& runner, Answers* answers)
{
    const FolderInput& input = plan.Input();
    if (answers != nullptr) answers->assign(plan.steps.size(), 0);
    const Step* opener = nullptr;
    bool passingOver = false;  // the rest of an entry whose question was answered No
    for (std::size_t n = 0; n < plan.steps.size(); ++n) {
        const Step& step = plan.steps[n];
        if (step.opensEntry) {
            FinishEntry(dlg, nPair, opener, input);
            if (dlg.m_nRunState != kRunRunning) return PlanEnd::Stopped;
            opener = &step;
            passingOver = false;
        } else if (passingOver) {
            continue;
        }
        if (step.kind == StepKind::Ask) {
            if (!runner.MayAct(plan, step)) return PlanEnd::Failed;
            const bool yes = dlg.AskQuestion(std::string(plan.Text(step)));
            if (answers != nullptr) (*answers)[n] = yes ? 1 : 0;
            // Exit pressed while the question was open: the answer acts on nothing.
            if (dlg.m_nRunState != kRunRunning) return PlanEnd::Stopped;
            if (!yes && step.leavesFolderOnNo) return PlanEnd::LeftAsIs;
            passingOver = !yes;
            continue;
        }
        Step resolved = step;
        if (step.kind == StepKind::CompareAtSeconds) resolved.kind = runner.Resolve(plan, step);
        if (!runner.MayAct(plan, resolved)) return PlanEnd::Failed;
        if (const std::optional<std::string> line = plan.Line(resolved)) dlg.AppendLog(*line);
        if (!ActOnce(dlg, runner, plan, resolved)) return PlanEnd::Failed;
    }
    FinishEntry(dlg, nPair, opener, input);
    return PlanEnd::Done;
}
