#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/BackupRetries.h"
#include "cli/CommandLine.h"

// Exit statuses of a run without a window.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;      // a pair failed, was stopped or met a question
inline constexpr int kExitUsageError = 2;  // the arguments or the profile cannot be used

class CBackupDlg;

// Reads the profile into a dialog for a run without a window (option names the run in the
// text): nothing when it can be used, else why not (the profile cannot be read, has no usable
// pair, or its password does not open), to be said before anything logs in.
std::optional<std::string> WhyProfileUnusable(CBackupDlg& dialog, const char* option);

// The Backup command of the profile's settings, as バックアップ runs it, with no window and
// no display: the log on out, box texts and the program's own notices on err. SIGINT and
// SIGTERM stop the run as 終了 does. A failure that may pass with time is tried again, after
// the waits of wait. Returns the exit status.
int RunConsoleBackup(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err,
                     RetryWait& wait = SleepUntilStopped());
