#pragma once

#include <cstdint>

// Wall-clock and elapsed-time source. The program uses the system clock; tests put in a
// fixed moment where a result depends on "now". Local time follows the TZ environment.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t Now() const = 0;
    // Milliseconds of elapsed wall-clock time since an arbitrary start (steady).
    virtual std::int64_t TickMs() const = 0;
    // Milliseconds since 1970-01-01 00:00 UTC: Now to the millisecond where the clock tells
    // it, for a reading that must fall between two others.
    virtual std::int64_t NowMs() const { return Now() * 1000; }
};

Clock& SystemClock();
