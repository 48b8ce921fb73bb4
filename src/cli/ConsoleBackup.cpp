#include "cli/ConsoleBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/BackupRetries.h"
#include "cli/ConsoleView.h"
#include "cli/StopSignals.h"
#include "control/BackupDlg.h"
#include "platform/DesktopNotification.h"

namespace {
// Empty when path is a profile that can be read, else why not. The window starts afresh
// from a missing profile; a backup of nothing would only look like one.
std::string WhyProfileUnreadable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? std::string() : "not a regular file";
}

// The first line of a box or a question, which is what it is about.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A scheduled run that failed, or met a question nobody was there to answer, says so on the
// desktop: which pair, what went wrong, where the log file is. Without a session bus, nothing.
void NotifyOfUnfinishedRun(const CBackupDlg& dialog, const std::string& appName)
{
    const RunReport& run = dialog.m_lastRun;
    const bool asked = run.strFirstBox.empty() && run.bAsked;
    const int pair = asked ? run.nQuestionPair : run.nBoxPair;
    std::string body;
    if (pair >= 0)
        body += "ペア " + std::to_string(pair + 1) + ": " + dialog.m_strLocal[pair] + " → " + dialog.m_strRemote[pair] + "\n";
    body += FirstLine(asked ? run.strFirstQuestion : run.strFirstBox);
    if (!run.strLogPath.empty()) body += "\nログ: " + run.strLogPath;
    NotifyDesktop(appName, asked ? "バックアップは確認が必要なため終わっていません" : "バックアップに失敗しました", body);
}

bool HasUsablePair(const CBackupDlg& dialog)
{
    for (int i = 0; i < kPairs; ++i) {
        if (dialog.IsUsablePair(i)) return true;
    }
    return false;
}
}  // namespace

std::optional<std::string> WhyProfileUnusable(CBackupDlg& dialog, const char* option)
{
    const std::string& appName = dialog.Environment().appName;
    // Shown with its control characters written out: the notices keep their own line breaks.
    const std::string profile = PrintableText(dialog.ProfilePath(), false);
    const std::string unreadable = WhyProfileUnreadable(dialog.ProfilePath());
    if (!unreadable.empty())
        return appName + ": cannot read the profile " + profile + ": " + unreadable + " (the window makes it: start " +
               appName + " without " + option + ")";
    dialog.OnInitDialog();
    if (!HasUsablePair(dialog))
        return appName + ": the profile " + profile +
               " has no folder pair to back up (a pair needs its check box and both folders)";
    // Said before any login: the profile cannot be used until its password is typed again.
    return dialog.UnopenedPasswordText();
}

int RunConsoleBackup(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err,
                     RetryWait& wait)
{
    InstallStopSignals();
    // A server that drops the connection must end in a failed write, and so must a reader of
    // the log that goes away, not the program.
    std::signal(SIGPIPE, SIG_IGN);

    ConsoleView view(out, err);
    AppEnvironment environment;
    environment.appName = appName;
    environment.profilePath = line.profilePath;
    environment.dryRun = line.dryRun;
    CBackupDlg dialog(view, environment);
    view.Attach(dialog);

    // A scheduled run that cannot even begin is a failed one too: the desktop is told.
    if (const std::optional<std::string> why = WhyProfileUnusable(dialog, "--backup")) {
        view.Notice(*why);
        NotifyDesktop(appName, "バックアップを始められません", *why);
        return kExitUsageError;
    }
    if (line.dryRun) {
        std::fputs("Dry run: nothing is changed on the server; the lines say what a backup would do\n", out);
        std::fflush(out);
    }
    // A scheduled run may start before the network is up, or meet a server that restarts:
    // such a failure is tried again, a question or a refusal is not.
    const int retries = line.retries.value_or(dialog.m_options.scheduleRetries);
    for (int retry = 0;; ++retry) {
        if (retry > 0) dialog.m_strRunNote = "Try " + std::to_string(retry + 1) + " of " + std::to_string(retries + 1);
        dialog.OnOK();
        view.EndProgress();
        if (dialog.m_bLastRunCompleted || StopSignalReceived() != 0 || view.AskedQuestion()) break;
        if (!dialog.m_lastRun.bMayPassWithTime || retry == retries) break;
        const std::chrono::seconds delay = RetryDelay(retry + 1);
        dialog.AppendLog("Retry " + std::to_string(retry + 1) + " of " + std::to_string(retries) + " in " +
                         DelayText(delay));
        if (!wait.Wait(delay)) break;
    }

    if (StopSignalReceived() != 0) return kExitFailed;
    if (view.AskedQuestion() || !dialog.m_bLastRunCompleted) {
        NotifyOfUnfinishedRun(dialog, appName);
        return kExitFailed;
    }
    return kExitCompleted;
}
