#pragma once

#include <optional>
#include <string>

class CBackupDlg;
class RunLocks;

// Takes the locks that keep a second run away from what this run works on: its profile, and
// the server folder of each usable pair (the same server and folder reached from another
// profile too). Nothing when all are held; else the text that says why the run cannot start.
std::optional<std::string> LockOutOtherRuns(const CBackupDlg& dlg, RunLocks& locks);
