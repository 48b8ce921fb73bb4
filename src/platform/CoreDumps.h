#pragma once

// The program holds the server password in its memory; a core dump of it would write that
// to disk, and a process of the same user attaching to it could read it. Turns both off for
// the rest of the process's life: no core file (a limit of 0) and a process that is not
// dumpable (which also keeps other processes' debuggers and /proc/<pid>/mem readers out).
// Both only lower what the process may do, which is always allowed.
void DisableCoreDumps();
