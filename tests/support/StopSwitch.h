#pragma once

#include <atomic>
#include <chrono>
#include <future>

#include "ftp/FtpWait.h"

// A wait hook that answers "stop" once the test says so, and counts its calls. A server
// handler that asks for the stop can hold the answer the client waits for until the client
// has seen the stop, so the stop is sure to come during that wait however loaded the machine.
struct StopSwitch {
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};

    FtpWaitHook Hook()
    {
        return [this] {
            ++calls;
            if (!stop.load())
                return false;
            if (!m_bSeen.exchange(true))
                m_seen.set_value();
            return true;
        };
    }
    // Asks for the stop and waits (bounded) until the hook has answered it.
    void StopAndAwaitSeen()
    {
        stop = true;
        m_seenFuture.wait_for(std::chrono::seconds(10));
    }

private:
    std::atomic<bool> m_bSeen{false};
    std::promise<void> m_seen;
    std::future<void> m_seenFuture = m_seen.get_future();
};
