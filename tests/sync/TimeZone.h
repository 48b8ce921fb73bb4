#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"

// Sets the process's time zone for one test and puts the old one back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

// Seconds since 1970 UTC of a calendar moment at a fixed offset from UTC, computed without
// the C library's time-zone rules, so tests compare against an independent figure.
inline std::int64_t AtOffset(int year, int month, int day, int hour, int minute, int second, int offsetHours)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&fields)) - offsetHours * 3600LL;
}

// Tokyo keeps UTC+9 all year.
inline std::int64_t Tokyo(int year, int month, int day, int hour, int minute, int second)
{
    return AtOffset(year, month, day, hour, minute, second, 9);
}

// A clock that stands still at a chosen moment.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::int64_t now) : m_nNow(now) {}
    std::int64_t Now() const override { return m_nNow; }
    std::int64_t TickMs() const override { return 0; }

private:
    std::int64_t m_nNow;
};
