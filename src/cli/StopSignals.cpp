#include "cli/StopSignals.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t g_nStopSignal = 0;

extern "C" void NoteStopSignal(int number)
{
    if (g_nStopSignal == 0) g_nStopSignal = number;
}
}  // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // Reset to the default once taken, so a second signal of the same kind ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignalReceived() { return g_nStopSignal; }
