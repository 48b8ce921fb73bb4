// The speed limit in whole runs against a real server. How fast the limit lets bytes go is
// the benchmark's (bench/speed_limit.sh); here: that it holds them back at all, that the
// window keeps being served while a transfer waits, and that a stop ends the wait at once.
#include <gtest/gtest.h>

#include <string>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"

namespace {

constexpr std::int64_t kKiB = 1024;

enum class Direction { Up, Down };

struct LimitedRun {
    const char* id;
    Direction direction;
};
void PrintTo(const LimitedRun& c, std::ostream* out) { *out << c.id; }

class SpeedLimitRun : public testing::TestWithParam<LimitedRun> {
protected:
    void SetUp() override
    {
        harness.EnterServer(server.Address(), server.User(), server.Password());
        harness.EnterPair(0, local.Path(), server.ServerPath("limited"));
    }
    bool Up() const { return GetParam().direction == Direction::Up; }
    // The file to be sent, on the side it is sent from.
    void PlaceFile(const std::string& content)
    {
        if (Up()) {
            WriteFile(local / "big.bin", content);
        } else {
            server.PutFile("limited/big.bin", content);
        }
    }
    void Limit(int kib)
    {
        (Up() ? harness.dialog.m_options.uploadLimitKiB : harness.dialog.m_options.downloadLimitKiB) = kib;
    }
    void Run() { harness.dialog.OnCommand(Up() ? ids::kOk : ids::kRestore); }
    std::string Received() { return Up() ? server.ReadFile("limited/big.bin") : ReadFile(local / "big.bin"); }
    bool ReceivedAnything() { return Up() ? server.Exists("limited/big.bin") : PathExists(local / "big.bin"); }

    FtpServerFixture server;
    TempDir local;
    DialogHarness harness;
};

std::string Content(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 / 7);
    return bytes;
}

TEST_P(SpeedLimitRun, ALimitedCopyIsWholeAndExact)
{
    const std::string content = Content(300 * kKiB + 17);
    PlaceFile(content);
    Limit(1024);
    Run();
    EXPECT_EQ(Received(), content);
    EXPECT_TRUE(harness.view.Infos().empty());
}

TEST_P(SpeedLimitRun, AStopDuringTheWaitsEndsTheCopyAtTheNextPump)
{
    PlaceFile(Content(8 * 1024 * kKiB));
    // 64 KiB/s: pieces of 1 KiB, one every 16 ms; without the limit the first hundred pumps
    // would have seen 1.6 MiB go.
    Limit(64);
    constexpr int kStopAtPump = 100;
    harness.view.PressAtPump(kStopAtPump, ids::kCancel);
    Run();

    const std::vector<std::string> log = harness.view.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].starts_with("Abort Remove ")) << log[log.size() - 2];
    EXPECT_FALSE(ReceivedAnything());
    // Every wait is pumped in slices, so the stop was seen at the pump after it.
    EXPECT_LE(harness.view.PumpCount(), kStopAtPump + 4);
    const std::int64_t fileBarUnit = 256;  // 8 MiB in a bar of at most 30000
    EXPECT_LT(harness.view.BarPos(ids::kFileBar) * fileBarUnit, 200 * kKiB);
}

INSTANTIATE_TEST_SUITE_P(Directions, SpeedLimitRun,
                         testing::Values(LimitedRun{"Backup", Direction::Up}, LimitedRun{"Restore", Direction::Down}),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
