#pragma once

#include <poll.h>

#include <chrono>
#include <functional>

using FtpClock = std::chrono::steady_clock;

// What the client does while it waits on the network: the program's window is kept alive,
// and the user's stop ends the wait. Called when a wait begins and then at least every
// FtpWaiter::kSlice; true means the run is to stop. The FTP layer knows no window: the job
// that owns the session installs the hook.
using FtpWaitHook = std::function<bool()>;

// Every blocking wait of one connection (control and data sockets) goes through its waiter.
//
// The stop that comes during a wait (the hook says so for the first time) gives that wait
// up at once. Every wait after it is the stop's own clean-up (ABOR, removing a partial copy,
// QUIT), and so is a wait of a connection made once the stop had come: it goes on, still
// pumping, but for at most the clean-up bound, so a dead server cannot hold the stopped run.
// Time spent inside the hook (a box the user keeps open) does not count against the server.
class FtpWaiter {
public:
    static constexpr std::chrono::milliseconds kSlice{50};

    FtpWaiter(FtpWaitHook hook, std::chrono::milliseconds cleanupBound)
        : m_hook(std::move(hook)), m_cleanupBound(cleanupBound) {}

    // Asks the hook once, before the connection's first wait: a stop that came before the
    // connection makes all of its waits clean-up.
    void NoteEarlierStop();

    enum class Outcome { Ready, TimedOut, Abandoned };
    // Waits until one of entries is ready (its revents set) or deadline passes.
    Outcome Poll(pollfd* entries, nfds_t count, FtpClock::time_point deadline);
    // The hook has said the run is to stop.
    bool StopSeen() const { return m_bStopSeen; }

    // While one lives, the connection's waits are clean-up even before any stop: the client
    // is putting the connection back in order.
    class CleanUp {
    public:
        explicit CleanUp(FtpWaiter& waiter) : m_waiter(waiter) { ++m_waiter.m_nCleanUps; }
        ~CleanUp() { --m_waiter.m_nCleanUps; }
        CleanUp(const CleanUp&) = delete;
        CleanUp& operator=(const CleanUp&) = delete;

    private:
        FtpWaiter& m_waiter;
    };

private:
    // Calls the hook; moves deadline on by the time the hook took. True for a stop.
    bool AskHook(FtpClock::time_point& deadline);

    FtpWaitHook m_hook;
    std::chrono::milliseconds m_cleanupBound;
    bool m_bStopSeen = false;
    int m_nCleanUps = 0;
    FtpClock::time_point m_lastCall{};
};
