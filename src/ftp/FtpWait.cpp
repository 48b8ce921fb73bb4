/*
 * Cuts a wait on sockets into short polls so that the hook can run between them. Poll settles at
 * entry whether the wait is clean-up, then loops, going through AskHook once a slice has passed
 * since the last call. The stop flag AskHook sets outlives the call and makes later waits
 * clean-up.
 */
#include "ftp/FtpWait.h"

#include <algorithm>
#include <cerrno>

void FtpWaiter::NoteEarlierStop()
{
    FtpClock::time_point unused = FtpClock::now();
    if (m_hook)
        AskHook(unused);
}

bool FtpWaiter::AskHook(FtpClock::time_point& deadline)
{
    const FtpClock::time_point before = FtpClock::now();
    const bool stop = m_hook();
    m_lastCall = FtpClock::now();
    // A hook that takes 3 s moves a deadline 10 s away to 13 s.
    deadline += m_lastCall - before;
    const bool firstSeen = stop && !m_bStopSeen;
    if (stop)
        m_bStopSeen = true;
    return firstSeen;
}

FtpWaiter::Outcome FtpWaiter::Poll(pollfd* entries, nfds_t count, FtpClock::time_point deadline)
{
    // Read before the loop, so a stop first seen inside it still abandons an ordinary wait.
    const bool cleanUp = m_nCleanUps > 0 || m_bStopSeen;
    if (cleanUp)
        deadline = std::min(deadline, FtpClock::now() + m_cleanupBound);
    for (;;) {
        // Due also when the waits are short but many (a trickle of data): the window is
        // pumped at least every slice either way.
        if (m_hook && FtpClock::now() - m_lastCall >= kSlice && AskHook(deadline) && !cleanUp)
            return Outcome::Abandoned;
        for (nfds_t i = 0; i < count; ++i)
            entries[i].revents = 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FtpClock::now());
        const auto wait = m_hook ? std::min(left, kSlice) : left;
        // Clamped at 0 because poll() takes a negative timeout as no limit.
        const int ready = poll(entries, count, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
        if (ready > 0)
            return Outcome::Ready;
        if (ready < 0 && errno != EINTR)
            return Outcome::Ready;  // the call that follows reports the error
        if (ready == 0 && FtpClock::now() >= deadline)
            return cleanUp && m_bStopSeen ? Outcome::Abandoned : Outcome::TimedOut;
    }
}
