#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>

class Clock;

// Holds one direction of a run's transfers, all its connections together, to a number of
// bytes a second. Each piece sent moves the moment the link is next free by the time the
// piece takes at the limit; a transfer waits for that moment before its next piece. The
// link may run ahead by a small credit only, so over any two seconds the average stays
// within a few percent of the limit (see kCreditMs and PieceBytes), and time spent away from
// the transfer (a listing, the window) is not made up by a burst afterwards.
// Without a limit nothing is counted and the clock is never read.
class SpeedLimiter {
public:
    // For a run: 0 bytes a second is no limit. The count starts afresh.
    void Start(const Clock& clock, std::int64_t bytesPerSecond);
    bool IsLimited() const { return m_nBytesPerSecond.load() > 0; }

    // The most a transfer hands over at once: at a low limit a piece is a small share of two
    // seconds (1/64 of a second's worth, at least 64 bytes), never more than chunk.
    std::size_t PieceBytes(std::size_t chunk) const;
    // Milliseconds until the next piece may go; 0 when it may go now.
    std::int64_t WaitMs() const;
    void Sent(std::size_t bytes);

    // How far the link may have run ahead of the limit, in milliseconds of it.
    static constexpr double kCreditMs = 20;

private:
    const Clock* m_pClock = nullptr;
    std::atomic<std::int64_t> m_nBytesPerSecond{0};
    mutable std::mutex m_mutex;  // several connections may send at once
    double m_dFreeAtMs = 0;      // when the pieces counted so far have had their time
};
