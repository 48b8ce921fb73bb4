#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "sync/StepRunner.h"
#include "transfer/TransferPool.h"

class CFtpConnection;

// What a walk tells the shared transfers: which of its steps are plain transfers that any of
// the pair's connections may run, and what a failed one shows.
class TransferSteps {
public:
    virtual ~TransferSteps() = default;
    // The job of a step that may go to any connection; nothing for every other step, which
    // the walk's own runner acts on, on its own connection.
    virtual std::optional<TransferJob> JobOf(const FolderPlan& plan, const Step& step) = 0;
    // A transfer that failed, in the plan's order: its box (and false: the pair stops), or true
    // where the walk passes over such a failure.
    virtual bool Failed(const FolderPlan& plan, const Step& step, const TransferResult& result) = 0;
};

// Runs a plan's steps with its transfers spread over the pair's connections (sync/FolderPlan.h
// names this runner). Each transfer step starts in the plan's order, with its log line, on a
// connection that is free, or on the walk's own when none is; every other step first waits
// for the transfers handed out, so it acts as it would after them. A failure is shown once the
// transfers before it have ended, the first in the plan's order, and nothing more is handed
// out; a stop lets each transfer under way end its own way (its temporary copy removed).
class SharedTransfers : public StepRunner {
public:
    SharedTransfers(CBackupDlg& dlg, CFtpConnection& connection, TransferPool& pool, StepRunner& own,
                    TransferSteps& transfers);
    bool Act(const FolderPlan& plan, const Step& step) override;
    bool MayAct(const FolderPlan& plan, const Step& step) override { return m_own.MayAct(plan, step); }
    StepKind Resolve(const FolderPlan& plan, const Step& step) override { return m_own.Resolve(plan, step); }
    // Waits for every transfer handed out; false once a failure has shown its box.
    bool Finish();

private:
    struct Handed {
        std::uint64_t id;
        const FolderPlan* plan;
        Step step;  // a copy: the step handed to Act may be one resolved for the call
        std::optional<TransferResult> result;
    };

    // Shows what the transfers that ended have to show: their log lines and counters.
    void TakeResults();
    void Record(TransferResult& result);
    bool AnyFailed() const;
    void Wait();

    CBackupDlg& m_dlg;
    CFtpConnection& m_connection;
    TransferPool& m_pool;
    StepRunner& m_own;
    TransferSteps& m_transfers;
    std::deque<Handed> m_handed;  // in the plan's order
    std::uint64_t m_nNextId = 0;
    std::int64_t m_nCountedUntil = 0;  // the tick up to which transfer time has been counted
};

// RunPlan with the plan's transfers shared among the pair's connections when the run has
// more than one (CBackupDlg::m_pTransfers), else RunPlan itself.
PlanEnd RunPlanSharing(CBackupDlg& dlg, int nPair, CFtpConnection& connection, const FolderPlan& plan,
                       StepRunner& own, TransferSteps& transfers, Answers* answers = nullptr);
