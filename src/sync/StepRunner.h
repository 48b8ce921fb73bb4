#pragma once

#include "sync/FolderPlan.h"

class CBackupDlg;
class CFtpConnection;

// What acts on the steps of a plan (see sync/FolderPlan.h). RunPlan hands it every step but
// the questions, after the step's log line is written.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    // False after a box: the pair stops.
    virtual bool Act(const FolderPlan& plan, const Step& step) = 0;
    // Asked before a step's log line, and before a question is asked: false after a box, and
    // the step, which never happens, is not logged; the pair stops.
    virtual bool MayAct(const FolderPlan& plan, const Step& step)
    {
        (void)plan;
        (void)step;
        return true;
    }
    // The kind a step the plan could not decide alone comes to, asked before its log line
    // (CompareAtSeconds: Skip or Upload). A runner that cannot ask sends the file, as the
    // listed minute alone would have it.
    virtual StepKind Resolve(const FolderPlan& plan, const Step& step)
    {
        (void)plan;
        (void)step;
        return StepKind::Upload;
    }
    // The server connection the steps act on, logged in again where the server ended its
    // session during a step, which then goes once more; none: no step is tried again.
    virtual CFtpConnection* Connection() { return nullptr; }
};

enum class PlanEnd {
    Done,
    Stopped,   // a stop was asked for between two entries
    LeftAsIs,  // a No to a question that leaves the folder as it is
    Failed,    // a step failed; its box has been shown
};

// Runs a plan's steps in order: the log line, then the question or the action; once an
// entry's steps have run, what its end asks for. Before each entry, a stop request ends the
// run. The answers to the questions are kept in answers, when given, by step index.
PlanEnd RunPlan(CBackupDlg& dlg, int nPair, const FolderPlan& plan, StepRunner& runner, Answers* answers = nullptr);
