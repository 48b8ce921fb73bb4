#pragma once

#include <string>

class CBackupDlg;
class DialogView;

// One measured command of the benchmark: a Backup or a Restore of pair 1 between LOCAL and
// the server folder REMOTE, typed into the controls as a user would.
struct BenchServer {
    std::string address;
    std::string user;
    std::string password;
};

enum class BenchCommand { Backup, Restore };

struct BenchJob {
    BenchCommand command = BenchCommand::Backup;
    std::string phase;  // the name the result line carries
    std::string local;
    BenchServer server;
    std::string remote;
    int limitKiB = 0;  // the speed limit both ways, KiB/s; 0 none
};

// The program's own profile and password key stay untouched: every run gets a throw-away one,
// holding only the connection count MAROVINDE_BENCH_CONNECTIONS gives, if it is set.
class ScratchProfile {
public:
    ScratchProfile();
    ~ScratchProfile();
    ScratchProfile(const ScratchProfile&) = delete;
    ScratchProfile& operator=(const ScratchProfile&) = delete;
    std::string ProfilePath() const;
    std::string LogFolder() const;  // the runs' log files, beside the profile

private:
    std::string m_strFolder;
};

// Types the job's server and pair 1 into the controls through the view.
void FillControls(DialogView& view, const BenchJob& job);

// Prints the result line of one command that took wallMs; true when no box came up.
bool ReportRun(const char* viewName, const BenchJob& job, double wallMs, const CBackupDlg& dialog, int boxes);

// The command measured with a window that draws nothing, and with the real window.
bool RunWithNullView(const BenchJob& job);
// The command with a window that draws nothing and presses Exit once afterMs have passed:
// how long the stop takes to end the run (the wait it interrupts, the clean-up that follows).
bool RunAndStop(const BenchJob& job, int afterMs);
bool RunWithWindow(const BenchJob& job, int argc, char** argv);
