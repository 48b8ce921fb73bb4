#pragma once

#include <string>

#include "ScriptedView.h"
#include "TempDir.h"
#include "control/BackupDlg.h"
#include "control/Options.h"

// A dialog with a scripted view and a profile in a throw-away folder, initialised as the
// window would be, but keeping no versions (m_options.keepDays 0). Settings are entered through the view's controls, as a user types them,
// because every command first takes the controls into the settings record.
class DialogHarness {
public:
    // dryRun: the backups change nothing on the server (a run with --dry-run). connections:
    // the pair's connections ([Transfer] Connections), the program's default unless a test
    // pins them. A scripted server serves one client at a time unless told otherwise, so
    // the further connections wait unanswered there and the walk's own does the work.
    explicit DialogHarness(Clock* clock = nullptr, bool dryRun = false,
                           int connections = BackupOptions::kConnectionsRange.fallback);

    void EnterServer(const std::string& address, const std::string& user, const std::string& password,
                     bool passive = true, int kanji = 0);
    void EnterPair(int pair, const std::string& local, const std::string& remote, bool enabled = true);

    TempDir profileFolder;
    ScriptedView view;
    CBackupDlg dialog;
};
