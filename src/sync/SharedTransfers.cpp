#include "sync/SharedTransfers.h"

#include <algorithm>

#include "control/BackupDlg.h"
#include "sync/ListingsAhead.h"
#include "transfer/TransferContext.h"

namespace {
constexpr int kWaitSliceMs = 10;  // the window keeps its rhythm while transfers are waited for
constexpr int kBusyEnoughToWait = 3;

// Whether a step acts while the transfers handed out are still under way.
bool ActsBesideTransfers(const FolderPlan& plan, const Step& step)
{
    if (step.kind == StepKind::Skip || step.kind == StepKind::Keep) return true;
    // Two rows restoring to one path: the folder may take the place of a file in flight.
    return plan.Kind() == Walk::Restore && !plan.rowsMayShareAPath &&
           (step.kind == StepKind::Recurse || step.kind == StepKind::MakeLocalFolder);
}
}  // namespace

// One plan's steps as RunPlan hands them over.
class SharedTransfers::Level : public StepRunner {
public:
    Level(SharedTransfers& shared, StepRunner& own, TransferSteps& transfers)
        : m_shared(shared), m_own(own), m_transfers(transfers)
    {
    }
    bool Act(const FolderPlan& plan, const Step& step) override { return m_shared.Act(plan, step, m_own, m_transfers); }
    // A question is asked, as with one connection, once what came before it has been done.
    bool MayAct(const FolderPlan& plan, const Step& step) override
    {
        if (step.kind == StepKind::Ask && !m_shared.Finish()) return false;
        return m_own.MayAct(plan, step);
    }
    StepKind Resolve(const FolderPlan& plan, const Step& step) override { return m_own.Resolve(plan, step); }

private:
    SharedTransfers& m_shared;
    StepRunner& m_own;
    TransferSteps& m_transfers;
};

SharedTransfers::SharedTransfers(CBackupDlg& dlg, CFtpConnection& connection, TransferPool& pool)
    : m_dlg(dlg), m_connection(connection), m_pool(pool)
{
}

PlanEnd SharedTransfers::Run(int nPair, const FolderPlan& plan, StepRunner& own, TransferSteps& transfers,
                             Answers* answers)
{
    Level level(*this, own, transfers);
    const PlanEnd end = RunPlan(m_dlg, nPair, plan, level, answers);
    // A restore's transfers go on into the folders that follow; the pair's end waits for them.
    if ((plan.Kind() == Walk::Backup || plan.Input().rules.pairTop || end == PlanEnd::Failed) && !Finish())
        return PlanEnd::Failed;
    return end;
}

bool SharedTransfers::Act(const FolderPlan& plan, const Step& step, StepRunner& own, TransferSteps& transfers)
{
    TakeResults();
    if (AnyFailed()) return Finish();
    if (ActsBesideTransfers(plan, step)) return own.Act(plan, step);
    std::optional<TransferJob> job = transfers.JobOf(plan, step);
    if (!job) return Finish() && own.Act(plan, step);
    const std::uint64_t id = m_nNextId++;
    m_handed.push_back(Handed{id, transfers.WhenFailed(plan, step), std::nullopt});
    // With three or more others at work, one is free again soon, and this connection stays
    // free to hand out the next; with fewer, it is a lane the transfers need more.
    for (;;) {
        if (m_pool.TryStart(id, *job)) return true;
        if (m_pool.Busy() < kBusyEnoughToWait) break;
        Wait();
        // A failure seen meanwhile, or a stop: this transfer is not begun.
        if (AnyFailed() || m_dlg.m_nRunState != kRunRunning) {
            m_handed.pop_back();
            return Finish();
        }
    }
    // This connection takes the transfer, with the window's own bar.
    TransferResult result = TransferPool::RunHere(m_dlg, m_connection, *job);
    Record(result);
    const auto handed = std::find_if(m_handed.begin(), m_handed.end(), [&](const Handed& h) { return h.id == id; });
    handed->result = std::move(result);
    return true;
}

bool SharedTransfers::Finish()
{
    while (std::any_of(m_handed.begin(), m_handed.end(), [](const Handed& h) { return !h.result; })) Wait();
    TakeResults();
    for (Handed& handed : m_handed) {
        if (!handed.result->failed) continue;
        // Taken out first: the box it shows finds nothing more under way.
        const Handed failed = std::move(handed);
        m_handed.clear();
        if (failed.result->connectionFailure) {
            m_dlg.MessageBox(*failed.result->connectionFailure);
            return false;
        }
        return failed.failed(*failed.result);
    }
    m_handed.clear();
    return true;
}

bool SharedTransfers::ShowsEarlierFailure()
{
    return !m_handed.empty() && !Finish();
}

void SharedTransfers::Wait()
{
    m_pool.WaitForResult(kWaitSliceMs);
    TakeResults();
    // The file bar follows the transfer whose line is last.
    for (auto handed = m_handed.rbegin(); handed != m_handed.rend(); ++handed) {
        if (handed->result) continue;
        if (const auto bar = m_pool.BarOf(handed->id)) {
            m_dlg.m_ctlFileBar.SetRange(bar->first);
            m_dlg.m_ctlFileBar.SetPos(bar->second);
        }
        break;
    }
    m_dlg.PumpMessages();
}

void SharedTransfers::TakeResults()
{
    if (const std::optional<std::string> note = m_pool.TakeLoginNote()) m_dlg.AppendLog(*note);
    for (auto& [id, result] : m_pool.TakeFinished()) {
        Record(result);
        const auto handed = std::find_if(m_handed.begin(), m_handed.end(), [&](const Handed& h) { return h.id == id; });
        if (handed != m_handed.end()) handed->result = std::move(result);
    }
}

void SharedTransfers::Record(TransferResult& result)
{
    for (const std::string& line : result.logLines) m_dlg.AppendLog(line);
    result.logLines.clear();
    if (!result.completed) return;
    // Time in which several files moved at once counts once, so the speed is the pair's.
    const std::int64_t from = std::max(result.startTick, m_nCountedUntil);
    m_nCountedUntil = std::max(m_nCountedUntil, result.endTick);
    WindowTransferContext(m_dlg)->Completed(std::max<std::int64_t>(0, result.endTick - from), result.bytes);
}

bool SharedTransfers::AnyFailed() const
{
    return std::any_of(m_handed.begin(), m_handed.end(), [](const Handed& h) { return h.result && h.result->failed; });
}

PlanEnd RunPlanSharing(CBackupDlg& dlg, int nPair, const FolderPlan& plan, StepRunner& own,
                       TransferSteps& transfers, Answers* answers)
{
    if (dlg.m_pSharedTransfers == nullptr) return RunPlan(dlg, nPair, plan, own, answers);
    // The folders it enters are listed ahead meanwhile; those a plan ended short of are let go.
    const std::vector<std::string> entered = dlg.m_pListingsAhead ? FoldersListedBy(plan) : std::vector<std::string>{};
    if (dlg.m_pListingsAhead) dlg.m_pListingsAhead->Wish(entered);
    const PlanEnd end = dlg.m_pSharedTransfers->Run(nPair, plan, own, transfers, answers);
    if (dlg.m_pListingsAhead) dlg.m_pListingsAhead->Forget(entered);
    return end;
}
