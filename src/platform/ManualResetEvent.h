#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An event that stays signalled until it is reset.
class ManualResetEvent {
public:
    // Notifies under the lock, so a waiter that returns and destroys the event cannot race
    // the notification.
    void Set()
    {
        std::lock_guard lock(m_mutex);
        m_bSignalled = true;
        m_changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard lock(m_mutex);
        m_bSignalled = false;
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bSignalled; });
    }
    // Waits at most timeout; true when the event is set.
    bool WaitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_bSignalled; });
    }
    bool IsSet()
    {
        std::lock_guard lock(m_mutex);
        return m_bSignalled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bSignalled = false;
};
