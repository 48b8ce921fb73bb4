// The reads a file keeps in flight, against a server simulated in the test: every byte comes
// out once and in order whatever the file's real length (as the server said, grown, shrunk,
// unknown) and whatever the server sends per read (all asked, or less); and a file's end
// costs no read of its own where the size was known.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "ftp/SftpReadPlan.h"

namespace {

struct PlanCase {
    const char* id;
    std::uint64_t offset;
    std::optional<std::uint64_t> sizeSaid;  // at the open
    std::uint64_t length;                   // the file's as the reads find it
    std::uint32_t serverCap;                // the most the server sends per read
    int expectedReads;                      // -1: not counted
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.id; }

class SftpReadPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(SftpReadPlanTest, EveryByteComesOnceInOrder)
{
    const PlanCase& c = GetParam();
    constexpr std::uint32_t kRequest = 10;
    SftpReadPlan plan(c.offset, c.sizeSaid, kRequest, 3);
    std::uint32_t nextId = 1;
    int reads = 0;
    std::uint64_t delivered = c.offset;  // the next byte expected
    for (int turn = 0; turn < 1000 && !plan.Ended(); ++turn) {
        while (std::optional<SftpReadPlan::Part> due = plan.Due()) {
            due->id = nextId++;
            plan.Asked(*due);
            ++reads;
        }
        const std::optional<SftpReadPlan::Part> oldest = plan.TakeOldest();
        ASSERT_TRUE(oldest) << "nothing in flight before the end";
        const bool endOfFile = oldest->offset >= c.length;
        const std::uint64_t got =
            endOfFile ? 0 : std::min<std::uint64_t>({oldest->length, c.serverCap, c.length - oldest->offset});
        if (got > 0) {
            ASSERT_EQ(oldest->offset, delivered) << "answers are taken in the order of the file";
            delivered += got;
        }
        ASSERT_TRUE(plan.Answered(*oldest, got, endOfFile));
    }
    EXPECT_TRUE(plan.Ended());
    EXPECT_EQ(delivered, std::max(c.length, c.offset));
    if (c.expectedReads >= 0) EXPECT_EQ(reads, c.expectedReads);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SftpReadPlanTest,
    testing::Values(PlanCase{"empty", 0, 0, 0, 10, 1}, PlanCase{"less_than_a_read", 0, 5, 5, 10, 1},
                    PlanCase{"exactly_one_read", 0, 10, 10, 10, 2}, PlanCase{"beyond_the_window", 0, 95, 95, 10, 10},
                    PlanCase{"from_an_offset", 7, 20, 20, 10, 2}, PlanCase{"size_unknown", 0, std::nullopt, 23, 10, -1},
                    PlanCase{"grown_since_the_open", 0, 15, 64, 10, -1}, PlanCase{"shrunk_since_the_open", 0, 30, 12, 10, -1},
                    PlanCase{"server_sends_less_than_asked", 0, 25, 25, 4, -1},
                    PlanCase{"server_sends_less_size_unknown", 0, std::nullopt, 25, 3, -1}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.id); });

TEST(SftpReadPlanAnswerTest, AnAnswerLongerThanAskedIsRefusedAndNothingIsLeftInFlightOnceTaken)
{
    SftpReadPlan plan(0, 100, 10, 3);
    for (std::uint32_t id = 1; std::optional<SftpReadPlan::Part> due = plan.Due(); ++id) {
        due->id = id;
        plan.Asked(*due);
    }
    const std::optional<SftpReadPlan::Part> oldest = plan.TakeOldest();
    ASSERT_TRUE(oldest);
    EXPECT_FALSE(plan.Answered(*oldest, 11, false));
    EXPECT_EQ(plan.TakeInFlight(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_FALSE(plan.TakeOldest());
}

}  // namespace
