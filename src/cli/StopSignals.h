#pragma once

// SIGINT and SIGTERM as the Exit command of a run without a window. The handler only notes
// that a signal came; the run's pump reads the note and asks the run to stop, as 終了 does.
// A second signal of the same kind ends the program at once, as it would by default.
void InstallStopSignals();
// The signal that came first, 0 when none has come.
int StopSignalReceived();
