/*
 * Paces transfers with one shared moment, m_dFreeAtMs: Sent pushes it forward by each piece's time
 * at the limit, and WaitMs tells how far off it still is.
 */
#include "transfer/SpeedLimiter.h"

#include <algorithm>
#include <cmath>

#include "platform/Clock.h"

namespace {
constexpr std::size_t kLeastPiece = 64;
constexpr std::int64_t kPiecesPerSecond = 64;
}  // namespace

void SpeedLimiter::Start(const Clock& clock, std::int64_t bytesPerSecond)
{
    const std::lock_guard lock(m_mutex);
    m_pClock = &clock;
    m_nBytesPerSecond = std::max<std::int64_t>(bytesPerSecond, 0);
    m_dFreeAtMs = 0;
}

std::size_t SpeedLimiter::PieceBytes(std::size_t chunk) const
{
    if (!IsLimited()) return chunk;
    const auto piece = static_cast<std::size_t>(m_nBytesPerSecond.load() / kPiecesPerSecond);
    // At 10240 bytes a second a piece is 160 bytes. The inner min keeps clamp's lower bound from
    // passing chunk.
    return std::clamp(piece, std::min(kLeastPiece, chunk), chunk);
}

std::int64_t SpeedLimiter::WaitMs() const
{
    if (!IsLimited()) return 0;
    const std::lock_guard lock(m_mutex);
    const double ahead = m_dFreeAtMs - static_cast<double>(m_pClock->TickMs());
    // Rounded up, so that a fraction of a millisecond still counts as a wait.
    return ahead > 0 ? static_cast<std::int64_t>(std::ceil(ahead)) : 0;
}

void SpeedLimiter::Sent(std::size_t bytes)
{
    if (!IsLimited()) return;
    // At 10000 bytes a second, 1000 bytes after idling at tick 5000 give 4980 + 100 = 5080.
    const std::lock_guard lock(m_mutex);
    const double now = static_cast<double>(m_pClock->TickMs());
    // A link left idle has its time back only up to the credit.
    m_dFreeAtMs = std::max(m_dFreeAtMs, now - kCreditMs) +
                  static_cast<double>(bytes) * 1000.0 / static_cast<double>(m_nBytesPerSecond.load());
}
