#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "platform/Clock.h"
#include "transfer/SpeedLimiter.h"

namespace {

class FakeClock final : public Clock {
public:
    std::int64_t Now() const override { return 1700000000; }
    std::int64_t TickMs() const override { return ms; }
    std::int64_t ms = 0;
};

constexpr std::size_t kChunk = 16384;
constexpr std::int64_t kKiB = 1024;

struct LimitCase {
    const char* id;
    std::int64_t bytesPerSecond;
    int connections;         // senders sharing the limiter, taking turns
    int maxWorkMs;           // each piece takes 0..maxWorkMs to hand over (socket, disk)
    int maxPumpMs;           // a wait is slept in slices of at most this, plus 0..2 ms late
    bool pauses;             // a 700 ms listing every 3 s of sending
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.id; }

const LimitCase kLimitCases[] = {
    {"TwoMiBOneConnection", 2048 * kKiB, 1, 1, 10, false},
    {"TwoMiBFourConnections", 2048 * kKiB, 4, 2, 10, false},
    {"LowLimitSmallPieces", 4 * kKiB, 1, 1, 10, false},
    {"OneKiBLeast", 1 * kKiB, 2, 0, 10, false},
    {"WritesTakingTimeOfTheirOwn", 8 * 1024 * kKiB, 1, 1, 10, false},
    {"PausesAreNotMadeUp", 512 * kKiB, 2, 1, 10, true},
};

struct Sent {
    std::int64_t atMs;
    std::size_t bytes;
};

// Senders drive the limiter as a transfer does: wait for it in slices (pumping between),
// hand over a piece, count it; for 30 seconds of the fake clock.
std::vector<Sent> Simulate(const LimitCase& c, FakeClock& clock, SpeedLimiter& limiter)
{
    std::mt19937 random(42);
    const auto upTo = [&](int most) { return most > 0 ? std::uniform_int_distribution<int>(0, most)(random) : 0; };
    std::vector<Sent> sent;
    std::int64_t nextPauseMs = 3000;
    for (int turn = 0; clock.ms < 30000; turn = (turn + 1) % c.connections) {
        if (c.pauses && clock.ms >= nextPauseMs) {
            clock.ms += 700;
            nextPauseMs = clock.ms + 3000;
        }
        for (std::int64_t wait = limiter.WaitMs(); wait > 0; wait = limiter.WaitMs())
            clock.ms += std::min<std::int64_t>(wait, c.maxPumpMs) + upTo(2);
        const std::size_t piece = limiter.PieceBytes(kChunk);
        clock.ms += upTo(c.maxWorkMs);
        limiter.Sent(piece);
        sent.push_back({clock.ms, piece});
    }
    return sent;
}

class SpeedLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(SpeedLimit, AnyTwoSecondsAverageWithinAFewPercentOfTheLimit)
{
    const LimitCase& c = GetParam();
    FakeClock clock;
    SpeedLimiter limiter;
    limiter.Start(clock, c.bytesPerSecond);
    const std::vector<Sent> sent = Simulate(c, clock, limiter);

    // Every window of two seconds, at every millisecond it can start.
    std::vector<std::int64_t> byMs(static_cast<std::size_t>(clock.ms) + 1, 0);
    for (const Sent& s : sent) byMs[static_cast<std::size_t>(s.atMs)] += static_cast<std::int64_t>(s.bytes);
    std::vector<std::int64_t> sum(byMs.size() + 1, 0);
    for (std::size_t i = 0; i < byMs.size(); ++i) sum[i + 1] = sum[i] + byMs[i];
    const std::int64_t windowMs = 2000;
    double fastest = 0;
    for (std::size_t start = 0; start + windowMs <= byMs.size(); ++start) {
        const double rate = static_cast<double>(sum[start + windowMs] - sum[start]) * 1000.0 / windowMs;
        fastest = std::max(fastest, rate);
    }
    const double limit = static_cast<double>(c.bytesPerSecond);
    EXPECT_LE(fastest, limit * 1.05) << "fastest two seconds";

    // Sending all the time, the link is used up to the limit, not well below it.
    const double average = static_cast<double>(sum.back()) * 1000.0 / static_cast<double>(clock.ms);
    const double sendingShare = c.pauses ? 3000.0 / 3700.0 : 1.0;
    EXPECT_GE(average, limit * sendingShare * 0.95) << "average";
}

INSTANTIATE_TEST_SUITE_P(Limits, SpeedLimit, testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(SpeedLimiter, WithoutALimitNothingWaitsAndTheClockIsNotRead)
{
    class UnreadClock final : public Clock {
    public:
        std::int64_t Now() const override { ADD_FAILURE(); return 0; }
        std::int64_t TickMs() const override { ADD_FAILURE(); return 0; }
    } clock;
    SpeedLimiter limiter;
    limiter.Start(clock, 0);
    limiter.Sent(kChunk);
    EXPECT_EQ(limiter.WaitMs(), 0);
    EXPECT_EQ(limiter.PieceBytes(kChunk), kChunk);
}

}  // namespace
