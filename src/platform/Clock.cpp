#include "platform/Clock.h"

#include <chrono>

namespace {
class SystemClockImpl final : public Clock {
public:
    std::int64_t Now() const override
    {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t NowMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t TickMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};
}  // namespace

Clock& SystemClock()
{
    static SystemClockImpl clock;
    return clock;
}
