#pragma once

#include <chrono>
#include <string>

// The waits between the tries of a run without a window.
class RetryWait {
public:
    virtual ~RetryWait() = default;
    // Waits for delay; false, at once, when a stop signal comes first.
    virtual bool Wait(std::chrono::seconds delay) = 0;
};

// Sleeps, woken by SIGINT and SIGTERM (InstallStopSignals).
RetryWait& SleepUntilStopped();

// How long a run waits before its retry-th further try (1, 2, ...): 1, 5, then 15 minutes.
std::chrono::seconds RetryDelay(int retry);
// A delay as the log says it: "1 min", "15 min", "30 s".
std::string DelayText(std::chrono::seconds delay);
