/*
 * Runs the two commands that read back old copies from the server without a window: one lists the
 * kept runs with their sizes, the other downloads one run into a local folder. Both build a
 * console view and a dialog, load the profile, then go through the usable pairs in order, each
 * over its own login, and end at the first pair that fails. The work on a pair is a callback that
 * returns nonzero for success and 0 once a box has told of a failure. A stop signal makes the exit
 * status a failure even when the pairs themselves reported success.
 */
#include "cli/KeptVersionsCommands.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>

#include "cli/ConsoleBackup.h"
#include "cli/ConsoleView.h"
#include "cli/StopSignals.h"
#include "control/BackupDlg.h"
#include "control/PairJob.h"
#include "ftp/FtpConnection.h"
#include "sync/KeptVersions.h"
#include "sync/RemoteEntry.h"

namespace {
// Sums over one kept run; a fresh one is needed for each run, since CountTree only adds to it.
struct Totals {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// The files and bytes under a server folder (decoded path); false after a box.
bool CountTree(CBackupDlg& dlg, CFtpConnection& connection, const std::string& folder, Totals& totals)
{
    // Each level enters its own folder before listing it. The recursion leaves the connection in a
    // subfolder, which does no harm because the rows still to come are already in table.
    if (!connection.SetCurrentDirectory(dlg.EncodeName(folder.c_str()))) {
        dlg.MessageBox("CWD Error " + dlg.ShownServerPath(folder));
        return false;
    }
    CRemoteEntryArray table;
    if (!dlg.ReadRemoteDir(connection, folder, table, false)) return false;
    for (int i = 0; i < table.GetSize(); ++i) {
        const RemoteEntry& row = table.ElementAt(i);
        if (row.m_bDirectory) {
            // A failure below ends the whole count, so totals is then only partial and must not be
            // printed.
            if (!CountTree(dlg, connection, table.ServerPathAt(i), totals)) return false;
        } else {
            ++totals.files;
            totals.bytes += static_cast<std::int64_t>(row.m_nSize);
        }
    }
    return true;
}

// Runs action with the pair's kept versions over a fresh login, in the pair's server folder
// as the server names it. The result is the action's, 0 after a box.
int WithPairVersions(CBackupDlg& dlg, int nPair, const std::function<int(CFtpConnection&, KeptVersions&)>& action)
{
    StartPairCounters(dlg);
    return RunWalkOverFreshSession(dlg, dlg.m_strRemote[nPair], [&](CFtpConnection* connection, const std::string& server) {
        std::string listed;
        // The path the server reports after the change of folder, not the one typed in the
        // profile, is what the kept versions are looked up by.
        if (!connection->SetCurrentDirectory(dlg.EncodeName(server.c_str())) || !connection->GetCurrentDirectory(listed)) {
            dlg.MessageBox("CWD Error " + dlg.ShownServerPath(server));
            return 0;
        }
        KeptVersions versions(dlg, *connection, dlg.DecodeName(listed.c_str()), 0);
        return action(*connection, versions);
    });
}

// What a pair is, on the lines of both commands.
std::string PairLine(const CBackupDlg& dlg, int nPair)
{
    return "Pair " + std::to_string(nPair + 1) + ": " + dlg.m_strLocal[nPair] + " -> " + dlg.m_strRemote[nPair];
}

void Print(std::FILE* out, const std::string& line)
{
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
}

// Empty when folder is missing or empty, else why nothing may be restored into it.
std::string WhyNotEmpty(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    // Only a missing folder passes here. A path that is a file, or a folder that may not be read,
    // gives the system's reason and is refused.
    if (dir == nullptr) return errno == ENOENT ? std::string() : std::strerror(errno);
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Hidden entries count too: a folder holding just ".cache" is not empty.
        if (name != "." && name != "..") empty = false;
    }
    closedir(dir);
    return empty ? std::string() : "not empty: a restore of kept versions replaces nothing local";
}

// The dialog of a run without a window, running (the walks go on only then).
struct ConsoleRun {
    ConsoleRun(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err)
        : view(out, err), dialog(view, AppEnvironment{appName, line.profilePath})
    {
        InstallStopSignals();
        std::signal(SIGPIPE, SIG_IGN);
        view.Attach(dialog);
    }
    int Status(bool completed)
    {
        view.EndProgress();
        // A walk that leaves off at a stop request may still report success, so the signal is
        // asked about as well.
        return StopSignalReceived() != 0 || !completed ? kExitFailed : kExitCompleted;
    }
    // Must stay declared before dialog, which is built with a reference to it and is destroyed
    // first.
    ConsoleView view;
    CBackupDlg dialog;
};
}  // namespace

int RunListVersions(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err)
{
    ConsoleRun run(appName, line, out, err);
    CBackupDlg& dlg = run.dialog;
    if (const std::optional<std::string> why = WhyProfileUnusable(dlg, "--list-versions")) {
        run.view.Notice(*why);
        return kExitUsageError;
    }
    // Set only after the profile has loaded, and put back to idle before the status is worked out.
    dlg.m_nRunState = kRunRunning;
    bool completed = true;
    for (int i = 0; i < kPairs && completed; ++i) {
        if (!dlg.IsUsablePair(i)) continue;
        completed = WithPairVersions(dlg, i, [&](CFtpConnection& connection, KeptVersions& versions) {
            const std::vector<std::string> runs = versions.ListRuns();
            Print(out, PairLine(dlg, i) + ": " + std::to_string(runs.size()) + " kept runs in " +
                           dlg.ShownServerPath(versions.HistoryFolder()));
            for (const std::string& kept : runs) {
                Totals totals;
                if (!CountTree(dlg, connection, JoinServerPath(versions.HistoryFolder(), kept), totals)) return 0;
                Print(out, "  " + kept + "  " + std::to_string(totals.files) + " files  " + std::to_string(totals.bytes) +
                               " bytes");
            }
            // A pair with no kept runs is a success too: it prints its line with 0 and the next
            // pair follows.
            return 1;
        }) != 0;
    }
    dlg.m_nRunState = kRunIdle;
    return run.Status(completed);
}

int RunRestoreVersions(const std::string& appName, const CommandLine& line, std::FILE* out, std::FILE* err)
{
    ConsoleRun run(appName, line, out, err);
    CBackupDlg& dlg = run.dialog;
    // The run's name and the target folder are checked before the profile is read, and all three
    // before any login, so a usage error leaves both sides untouched.
    if (!RunFolderStart(line.versionsRun)) {
        run.view.Notice(appName + ": '" + line.versionsRun + "' names no kept run (--list-versions shows them, " +
                        "as 2027-01-02T053000Z)");
        return kExitUsageError;
    }
    if (const std::string why = WhyNotEmpty(line.intoFolder); !why.empty()) {
        run.view.Notice(appName + ": " + line.intoFolder + ": " + why);
        return kExitUsageError;
    }
    if (const std::optional<std::string> why = WhyProfileUnusable(dlg, "--restore-versions")) {
        run.view.Notice(*why);
        return kExitUsageError;
    }
    int usable = 0;
    for (int i = 0; i < kPairs; ++i) usable += dlg.IsUsablePair(i) ? 1 : 0;

    dlg.m_nRunState = kRunRunning;
    bool completed = true;
    bool found = false;
    for (int i = 0; i < kPairs && completed && dlg.m_nRunState == kRunRunning; ++i) {
        if (!dlg.IsUsablePair(i)) continue;
        // The number is the pair's place in the profile, not a count of usable ones: with pairs 1
        // and 3 usable, the copies go into DIR/pair1 and DIR/pair3. A lone usable pair, even pair
        // 3, goes straight into DIR.
        const std::string target = usable > 1 ? line.intoFolder + "/pair" + std::to_string(i + 1) : line.intoFolder;
        completed = WithPairVersions(dlg, i, [&](CFtpConnection& connection, KeptVersions& versions) {
            const std::vector<std::string> runs = versions.ListRuns();
            if (std::find(runs.begin(), runs.end(), line.versionsRun) == runs.end()) {
                Print(out, PairLine(dlg, i) + ": no kept run " + line.versionsRun);
                // Not a failure of this pair, since another may have kept the run; found stays
                // false, and if no pair sets it the command fails at the end.
                return 1;
            }
            found = true;
            Print(out, PairLine(dlg, i) + ": " + line.versionsRun + " into " + target);
            // Made only once the run is known to exist here, so a pair without it leaves no empty
            // folder behind.
            if (!dlg.CreateLocalPath(target)) {
                dlg.MessageBox("CreateDirectory Error " + target);
                return 0;
            }
            // The pair's own choices (hidden files, exclusions), as its restore takes them.
            if (!dlg.TakePairChoices(i, target)) return 0;
            return dlg.RestoreFolder(i, &connection, JoinServerPath(versions.HistoryFolder(), line.versionsRun), target);
        }) != 0;
    }
    if (completed && !found) run.view.Notice(appName + ": no pair kept the run " + line.versionsRun);
    dlg.m_nRunState = kRunIdle;
    return run.Status(completed && found);
}
