#include "sync/SharedTransfers.h"

#include <algorithm>

#include "control/BackupDlg.h"
#include "sync/ListingsAhead.h"
#include "transfer/TransferContext.h"

namespace {
constexpr int kWaitSliceMs = 10;  // the window keeps its rhythm while transfers are waited for
constexpr int kBusyEnoughToWait = 3;
}

SharedTransfers::SharedTransfers(CBackupDlg& dlg, CFtpConnection& connection, TransferPool& pool, StepRunner& own,
                                 TransferSteps& transfers)
    : m_dlg(dlg), m_connection(connection), m_pool(pool), m_own(own), m_transfers(transfers)
{
}

bool SharedTransfers::Act(const FolderPlan& plan, const Step& step)
{
    TakeResults();
    if (AnyFailed()) return Finish();
    // A step that does nothing on either side need not wait for the transfers.
    if (step.kind == StepKind::Skip || step.kind == StepKind::Keep) return m_own.Act(plan, step);
    std::optional<TransferJob> job = m_transfers.JobOf(plan, step);
    if (!job) return Finish() && m_own.Act(plan, step);
    const std::uint64_t id = m_nNextId++;
    m_handed.push_back(Handed{id, &plan, step, std::nullopt});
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
        const Handed failed = std::move(handed);
        m_handed.clear();
        if (failed.result->connectionFailure) {
            m_dlg.MessageBox(*failed.result->connectionFailure);
            return false;
        }
        return m_transfers.Failed(*failed.plan, failed.step, *failed.result);
    }
    m_handed.clear();
    return true;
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

PlanEnd RunPlanSharing(CBackupDlg& dlg, int nPair, CFtpConnection& connection, const FolderPlan& plan,
                       StepRunner& own, TransferSteps& transfers, Answers* answers)
{
    if (dlg.m_pTransfers == nullptr) return RunPlan(dlg, nPair, plan, own, answers);
    // The folders it enters are listed ahead meanwhile; those a plan ended short of are let go.
    const std::vector<std::string> entered = dlg.m_pListingsAhead ? FoldersListedBy(plan) : std::vector<std::string>{};
    if (dlg.m_pListingsAhead) dlg.m_pListingsAhead->Wish(entered);
    SharedTransfers shared(dlg, connection, *dlg.m_pTransfers, own, transfers);
    const PlanEnd end = RunPlan(dlg, nPair, plan, shared, answers);
    if (dlg.m_pListingsAhead) dlg.m_pListingsAhead->Forget(entered);
    if (!shared.Finish()) return PlanEnd::Failed;
    return end;
}
