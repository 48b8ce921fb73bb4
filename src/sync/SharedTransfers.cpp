#include "sync/SharedTransfers.h"

#include <algorithm>
#include <utility>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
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
    CFtpConnection* Connection() override { return m_own.Connection(); }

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
    // A failure before this step shows its box and the pair stops; one the walk passes over
    // (a name the server cannot be asked for) lets this step go on, as with one connection.
    if (AnyFailed() && !Finish()) return false;
    if (ActsBesideTransfers(plan, step)) return own.Act(plan, step);
    std::optional<TransferJob> job = transfers.JobOf(plan, step);
    if (!job) return Finish() && own.Act(plan, step);
    job->serverListsExactTimes = m_connection.ListsExactTimes();
    const std::uint64_t id = m_nNextId++;
    // With three or more others at work, one is free again soon, and this connection stays
    // free to hand out the next; with fewer, it is a lane the transfers need more.
    for (;;) {
        // Listed once begun, so that the list keeps the plan's order of what was begun.
        if (m_pool.TryStart(id, *job)) {
            m_handed.push_back(Handed{id, transfers.WhenFailed(plan, step), std::nullopt});
            return true;
        }
        if (m_pool.Busy() < kBusyEnoughToWait) break;
        Wait();
        // A stop, or a failure seen meanwhile that stops the pair: this transfer is not begun.
        if (m_dlg.m_nRunState != kRunRunning) return Finish();
        if (AnyFailed() && !Finish()) return false;
    }
    // This connection takes the transfer, with the window's own bar.
    m_handed.push_back(Handed{id, transfers.WhenFailed(plan, step), std::nullopt});
    TransferResult result;
    try {
        result = m_pool.RunHere(m_connection, *job);
    } catch (...) {
        m_handed.pop_back();  // not under way any more: a later wait for it would never end
        throw;
    }
    Record(result);
    const auto handed = std::find_if(m_handed.begin(), m_handed.end(), [&](const Handed& h) { return h.id == id; });
    handed->result = std::move(result);
    LetGoOfJudged();
    return true;
}

void SharedTransfers::LetGoOfJudged()
{
    // A transfer that ended well, with none before it still under way or failed, has nothing
    // left to judge: a folder of many files keeps only those in flight and the failures.
    while (!m_handed.empty() && m_handed.front().result && !m_handed.front().result->failed) m_handed.pop_front();
}

bool SharedTransfers::Finish()
{
    while (std::any_of(m_handed.begin(), m_handed.end(), [](const Handed& h) { return !h.result; })) Wait();
    TakeResults();
    // Taken out first: a box shown finds nothing more under way.
    const std::deque<Handed> ended = std::exchange(m_handed, {});
    // Each failure in the plan's order until one stops the pair: one the walk passes over
    // leaves those after it still to be judged.
    for (const Handed& handed : ended) {
        if (!handed.result->failed) continue;
        if (handed.result->connectionFailure) {
            m_dlg.MessageBox(*handed.result->connectionFailure);
            return false;
        }
        if (!handed.failed(*handed.result)) return false;
    }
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
    LetGoOfJudged();
}

void SharedTransfers::Record(TransferResult& result)
{
    // What the server's times mean is learned and kept by the walk's connection.
    if (result.timesSet) m_connection.NoteTimesSetElsewhere();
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
    if (dlg.m_pListingsAhead) dlg.m_pListingsAhead->Wish(plan.Input().listedFolder, entered);
    const PlanEnd end = dlg.m_pSharedTransfers->Run(nPair, plan, own, transfers, answers);
    if (dlg.m_pListingsAhead) dlg.m_pListingsAhead->Forget(entered);
    return end;
}
