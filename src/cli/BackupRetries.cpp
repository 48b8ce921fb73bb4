#include "cli/BackupRetries.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "cli/StopSignals.h"

namespace {
// A signal that comes just before a sleep begins does not cut it short; sleeping in steps
// bounds how long it is then missed.
constexpr std::chrono::milliseconds kStep{100};

class SignalAwareSleep final : public RetryWait {
public:
    bool Wait(std::chrono::seconds delay) override
    {
        const auto end = std::chrono::steady_clock::now() + delay;
        while (StopSignalReceived() == 0) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return true;
            const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<std::chrono::steady_clock::duration>(left, kStep));
            timespec pause{0, static_cast<long>(step.count())};
            // Interrupted by a signal: the loop looks at once whether it was a stop.
            ::nanosleep(&pause, nullptr);
        }
        return false;
    }
};
}  // namespace

RetryWait& SleepUntilStopped()
{
    static SignalAwareSleep wait;
    return wait;
}

std::chrono::seconds RetryDelay(int retry)
{
    using std::chrono::minutes;
    if (retry <= 1) return minutes(1);
    if (retry == 2) return minutes(5);
    return minutes(15);
}

std::string DelayText(std::chrono::seconds delay)
{
    if (delay.count() % 60 == 0) return std::to_string(delay.count() / 60) + " min";
    return std::to_string(delay.count()) + " s";
}
