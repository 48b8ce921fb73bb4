#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "sync/StepRunner.h"
#include "transfer/TransferPool.h"

class CFtpConnection;

// What a failed transfer shows once its turn in the plan's order comes: its box (and false:
// the pair stops), or true where the walk passes over such a failure. It holds what it needs,
// for its folder's plan may be gone by then.
using TransferFailed = std::function<bool(const TransferResult&)>;

// What a walk tells the shared transfers: which of its steps are plain transfers that any of
// the pair's connections may run, and what a failed one shows.
class TransferSteps {
public:
    virtual ~TransferSteps() = default;
    // The job of a step that may go to any connection; nothing for every other step, which
    // the walk's own runner acts on, on its own connection.
    virtual std::optional<TransferJob> JobOf(const FolderPlan& plan, const Step& step) = 0;
    // What the step's transfer shows should it fail.
    virtual TransferFailed WhenFailed(const FolderPlan& plan, const Step& step) = 0;
};

// The pair's transfers spread over its connections (sync/FolderPlan.h names this runner), for
// the whole walk of the pair. Each transfer step starts in the plan's order, with its log
// line, on a connection that is free, or on the walk's own when none is. A step that does
// nothing (Skip, Keep) goes on beside them, and in a restore so do entering a folder and
// making one, since every file in flight there is written to a name of its own: the
// transfers go on across folders. Every other step first waits for the transfers handed
// out, so it acts as it would after them. A failure is shown once the transfers before it
// have ended, the first in the plan's order, and nothing more is handed out; a stop lets each
// transfer under way end its own way (its temporary copy removed).
class SharedTransfers {
public:
    SharedTransfers(CBackupDlg& dlg, CFtpConnection& connection, TransferPool& pool);
    SharedTransfers(const SharedTransfers&) = delete;
    SharedTransfers& operator=(const SharedTransfers&) = delete;

    // RunPlan with the plan's transfers handed out; own acts on every other step.
    PlanEnd Run(int nPair, const FolderPlan& plan, StepRunner& own, TransferSteps& transfers, Answers* answers);
    // Waits for every transfer handed out; false once a failure has shown its box.
    bool Finish();
    // Before a box of the walk's own: the transfers handed out end first, and where one of
    // them failed, its box, which comes first in the plan's order, is shown in this one's
    // place (true). Either way the pair stops.
    bool ShowsEarlierFailure();

private:
    class Level;
    struct Handed {
        std::uint64_t id;
        TransferFailed failed;
        std::optional<TransferResult> result;
    };

    // A step handed out (true), or acted on here after the transfers before it.
    bool Act(const FolderPlan& plan, const Step& step, StepRunner& own, TransferSteps& transfers);
    // Shows what the transfers that ended have to show: their log lines and counters.
    void TakeResults();
    void Record(TransferResult& result);
    void LetGoOfJudged();
    bool AnyFailed() const;
    void Wait();

    CBackupDlg& m_dlg;
    CFtpConnection& m_connection;
    TransferPool& m_pool;
    std::deque<Handed> m_handed;  // in the plan's order
    std::uint64_t m_nNextId = 0;
    std::int64_t m_nCountedUntil = 0;  // the tick up to which transfer time has been counted
};

// RunPlan with the plan's transfers shared among the pair's connections when the run has
// more than one (CBackupDlg::m_pSharedTransfers), else RunPlan itself. The folders the plan
// enters are listed ahead meanwhile (sync/ListingsAhead.h).
PlanEnd RunPlanSharing(CBackupDlg& dlg, int nPair, const FolderPlan& plan, StepRunner& own,
                       TransferSteps& transfers, Answers* answers = nullptr);
