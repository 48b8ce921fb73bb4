/*
 * Builds a dialog that tests can drive without a window: the constructor joins it to the scripted
 * view and runs its initialisation, then the Enter methods fill the view's controls for a later
 * command to read.
 */
#include "DialogHarness.h"

// The dialog's arguments use view and profileFolder, so the header must keep declaring both ahead
// of dialog.
DialogHarness::DialogHarness(Clock* clock, bool dryRun, int connections)
    : dialog(view, AppEnvironment{"Marovinde", profileFolder / "Marovinde.INI", clock, dryRun, profileFolder / "logs"})
{
    view.Attach(dialog);
    dialog.OnInitDialog();
    // The plain mirror, server copies replaced and removed outright; the suites of the kept
    // versions turn them on.
    dialog.m_options.keepDays = 0;
    dialog.m_options.connections = connections;
}

void DialogHarness::EnterServer(const std::string& address, const std::string& user,
                                const std::string& password, bool passive, int kanji)
{
    view.SetText(ids::kServer, address);
    view.SetText(ids::kUser, user);
    view.SetText(ids::kPassword, password);
    view.SetCheck(ids::kPassive, passive ? 1 : 0);
    view.SetListIndex(ids::kKanji, kanji);
}

void DialogHarness::EnterPair(int pair, const std::string& local, const std::string& remote, bool enabled)
{
    // Identifiers are computed from the pair's number, so one method serves different rows.
    view.SetCheck(ids::Check(pair), enabled ? 1 : 0);
    view.SetText(ids::Local(pair), local);
    view.SetText(ids::Remote(pair), remote);
}
