#include "ftp/FtpWait.h"

#include <cerrno>

namespace {

int SliceMs(FtpClock::time_point deadline, std::chrono::milliseconds slice)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FtpClock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>(std::min(left, slice).count());
}

}  // namespace

bool FtpWaiter::StopRequested(FtpClock::time_point& deadline)
{
    const FtpClock::time_point before = FtpClock::now();
    const bool stop = m_hook();
    deadline += FtpClock::now() - before;
    if (stop)
        m_bStopSeen = true;
    return stop;
}

FtpWaiter::Outcome FtpWaiter::Poll(pollfd* entries, nfds_t count, FtpClock::time_point deadline)
{
    bool cleanup = false;
    if (m_hook) {
        cleanup = m_bStopSeen || StopRequested(deadline);
        if (cleanup && FtpClock::now() + m_cleanupBound < deadline) {
            deadline = FtpClock::now() + m_cleanupBound;
        }
    }
    for (;;) {
        for (nfds_t i = 0; i < count; ++i)
            entries[i].revents = 0;
        const int ready = poll(entries, count, SliceMs(deadline, m_hook ? kSlice : std::chrono::milliseconds::max()));
        if (ready > 0)
            return Outcome::Ready;
        if (ready < 0 && errno != EINTR)
            return Outcome::Ready;  // the call that follows reports the error
        if (ready == 0 && FtpClock::now() >= deadline)
            return cleanup ? Outcome::Abandoned : Outcome::TimedOut;
        if (m_hook && StopRequested(deadline) && !cleanup)
            return Outcome::Abandoned;
    }
}
