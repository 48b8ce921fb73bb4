/*
 * Checks how the dialog turns byte counts into size texts, bar values and a remaining time. The
 * tests set the counters of a fresh dialog by hand, call FormatSize or UpdatePairProgress, and
 * read back the returned text, the dialog's members or what the harness's view recorded; no scan
 * or transfer runs. The dialog remembers the last total it showed between updates, so a test about
 * repeated updates has to keep using the same dialog.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/DialogHarness.h"

namespace {

struct SizeCase {
    const char* id;
    std::int64_t value;
    const char* text;
};
// GoogleTest finds this overload through the argument's namespace and prints the row's id in its
// messages; without it a row would appear as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.id; }

class FormatSizeTable : public testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeTable, GivesTheShortText)
{
    DialogHarness harness;
    EXPECT_STREQ(harness.dialog.FormatSize(GetParam().value), GetParam().text);
}

// Values below 1024 stand as they are. K splits the byte count at the thousands, so 1024 reads
// "1.024K". M divides by 1024 first and T by 1048576, then both split the same way: 5000000 / 1024
// = 4882 gives "4.882M", and 4700000000 / 1048576 = 4482 gives "4.482T". Fractions are cut, not
// rounded. In the last row the low 32 bits, read as a signed number, are -7.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSizeTable,
    testing::Values(SizeCase{"Zero", 0, "0"}, SizeCase{"LargestPlain", 1023, "1023"},
                    SizeCase{"SmallestK", 1024, "1.024K"}, SizeCase{"FiveThousand", 5000, "5.000K"},
                    SizeCase{"LargestK", 1048575, "1048.575K"}, SizeCase{"SmallestM", 1048576, "1.024M"},
                    SizeCase{"FiveMillion", 5000000, "4.882M"}, SizeCase{"CdImage", 734003200, "716.800M"},
                    SizeCase{"LargestM", 1073741823, "1048.575M"}, SizeCase{"SmallestT", 1073741824, "1.024T"},
                    SizeCase{"DvdImage", 4700000000, "4.482T"},
                    SizeCase{"NegativeShowsItsLow32Bits", -5, "-5"},
                    SizeCase{"NegativeBeyond32Bits", -4294967296 - 7, "-7"}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.id); });

// The pointer from the first call reads "7" after the second, so a caller that needs two sizes at
// once must copy the first before asking for the next.
TEST(FormatSize, EachCallReplacesTheLastText)
{
    DialogHarness harness;
    const char* first = harness.dialog.FormatSize(5000);
    harness.dialog.FormatSize(7);
    EXPECT_STREQ(first, "7");
}

struct RangeCase {
    const char* id;
    std::int64_t total;
    int divisor;
    std::int64_t rangeEnd;
};
void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.id; }

class PairRangeTable : public testing::TestWithParam<RangeCase> {};

// The examined bytes equal the total, so the position must reach the range end exactly.
TEST_P(PairRangeTable, ScalesTheTotalIntoTheBar)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nTotalBytes = GetParam().total;
    dialog.m_nCheckedBytes = GetParam().total;

    dialog.UpdatePairProgress(2);

    EXPECT_EQ(dialog.m_nRangeDivisor, GetParam().divisor);
    EXPECT_EQ(dialog.m_nLastTotal, GetParam().total);
    const auto& calls = harness.view.BarCalls();
    // A wrong count ends the test here, before the lines below index both entries. They also fix
    // the order: range first, then position.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, ids::PairBar(2));
    EXPECT_TRUE(calls[0].isRange);
    EXPECT_EQ(calls[0].value, GetParam().rangeEnd);
    EXPECT_EQ(calls[1].id, ids::PairBar(2));
    EXPECT_FALSE(calls[1].isRange);
    EXPECT_EQ(calls[1].value, GetParam().rangeEnd);
}

// The range end may reach 2^31 = 2147483648 but not pass it, and the divisor is the smallest power
// of two that achieves this. For 5000000000, dividing by 2 leaves 2500000000, still too large;
// dividing by 4 leaves 1250000000. The division drops the remainder, so 2147483649 / 2 gives
// 1073741824.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairRangeTable,
    testing::Values(RangeCase{"Small", 1000, 1, 1000}, RangeCase{"ExactlyTwoTo31", 2147483648, 1, 2147483648},
                    RangeCase{"JustAboveTwoTo31", 2147483649, 2, 1073741824},
                    RangeCase{"TwoTo32", 4294967296, 2, 2147483648},
                    RangeCase{"FiveBillion", 5000000000, 4, 1250000000}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.id); });

struct RemainCase {
    const char* id;
    std::int64_t bytesLeft;
    const char* text;
};
void PrintTo(const RemainCase& c, std::ostream* out) { *out << c.id; }

class RemainingTimeTable : public testing::TestWithParam<RemainCase> {};

// 3,000,000 bytes in 6000 ms: 500,000 bytes per second.
TEST_P(RemainingTimeTable, ShowsTheTimeAtTheAverageSpeed)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    // Text put there beforehand lets the rows that expect an empty field tell a cleared field from
    // one that was not written.
    harness.view.SetText(ids::kRemain, "stale");
    dialog.m_nTransferredBytes = 3000000;
    dialog.m_nTransferTicks = 6000;
    dialog.m_nCheckedBytes = 3000000;
    dialog.m_nTotalBytes = 3000000 + GetParam().bytesLeft;

    dialog.UpdatePairProgress(0);

    EXPECT_EQ(harness.view.GetText(ids::kRemain), GetParam().text);
}

// At 500,000 bytes per second, 30500000 bytes take 61 seconds, shown as "1:01", and 1862500000
// take 3725, shown as "1:02:05". Minutes and hours appear once they are needed. 499999 bytes come
// to zero whole seconds, which shows as nothing rather than "0".
INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingTimeTable,
    testing::Values(RemainCase{"Seconds", 6000000, "12"}, RemainCase{"MinutesAndSeconds", 30500000, "1:01"},
                    RemainCase{"Hours", 1862500000, "1:02:05"}, RemainCase{"UnderOneSecondIsEmpty", 499999, ""},
                    RemainCase{"NothingLeftIsEmpty", 0, ""}),
    [](const testing::TestParamInfo<RemainCase>& info) { return std::string(info.param.id); });

TEST(UpdatePairProgress, ShowsTheTotalAndExaminedFigures)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nTotalBytes = 5000000;
    dialog.m_nCheckedBytes = 5000;

    dialog.UpdatePairProgress(4);

    EXPECT_EQ(harness.view.GetText(ids::kTotal), "4.882M");
    EXPECT_EQ(harness.view.GetText(ids::kChecked), "5.000K");
    EXPECT_EQ(harness.view.BarRange(ids::PairBar(4)), 5000000);
    EXPECT_EQ(harness.view.BarPos(ids::PairBar(4)), 5000);
}

TEST(UpdatePairProgress, RewritesRangeAndTotalOnlyWhenTheTotalChanged)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nTotalBytes = 3000;
    dialog.m_nCheckedBytes = 1000;
    dialog.UpdatePairProgress(1);
    // Drops the first update's range and position calls, so that the count below covers the second
    // update alone.
    harness.view.ClearRecords();
    harness.view.SetText(ids::kTotal, "untouched");

    dialog.m_nCheckedBytes = 2000;
    dialog.UpdatePairProgress(1);

    ASSERT_EQ(harness.view.BarCalls().size(), 1u);
    EXPECT_FALSE(harness.view.BarCalls()[0].isRange);
    EXPECT_EQ(harness.view.BarCalls()[0].value, 2000);
    EXPECT_EQ(harness.view.GetText(ids::kTotal), "untouched");

    dialog.m_nTotalBytes += 5000;  // the scan counted another folder
    dialog.UpdatePairProgress(1);
    EXPECT_EQ(harness.view.BarRange(ids::PairBar(1)), 8000);
    EXPECT_EQ(harness.view.GetText(ids::kTotal), "8.000K");
}

// Files can grow or appear after the scan has passed them. The total is then lifted to the
// examined bytes, here from 1000 to 4000, which keeps the position within the range and leaves no
// negative remainder for the time.
TEST(UpdatePairProgress, RaisesATotalThatTheExaminedBytesOvertook)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nTotalBytes = 1000;
    dialog.m_nCheckedBytes = 4000;
    dialog.m_nTransferredBytes = 4000;
    dialog.m_nTransferTicks = 1;
    harness.view.SetText(ids::kRemain, "stale");

    dialog.UpdatePairProgress(0);

    EXPECT_EQ(dialog.m_nTotalBytes.load(), 4000);
    EXPECT_EQ(harness.view.GetText(ids::kTotal), "4.000K");
    EXPECT_EQ(harness.view.BarRange(ids::PairBar(0)), 4000);
    EXPECT_EQ(harness.view.BarPos(ids::PairBar(0)), 4000);
    EXPECT_EQ(harness.view.GetText(ids::kRemain), "");
}

// A total of 0 equals the last total of a fresh dialog, so it does not count as a change. The
// position and the examined figure are still written.
TEST(UpdatePairProgress, AnEmptyPairNeverWritesRangeOrTotal)
{
    DialogHarness harness;
    harness.dialog.UpdatePairProgress(3);

    ASSERT_EQ(harness.view.BarCalls().size(), 1u);
    EXPECT_FALSE(harness.view.BarCalls()[0].isRange);
    EXPECT_EQ(harness.view.BarCalls()[0].value, 0);
    EXPECT_EQ(harness.view.GetText(ids::kTotal), "");
    EXPECT_EQ(harness.view.GetText(ids::kChecked), "0");
}

// A speed needs both moved bytes and elapsed ticks. While either is zero the field keeps its old
// text, which also avoids a division by zero.
TEST(UpdatePairProgress, KeepsTheRemainingTimeUntilATransferCompleted)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    harness.view.SetText(ids::kRemain, "kept");
    dialog.m_nTotalBytes = 9000;
    dialog.m_nCheckedBytes = 1000;

    dialog.UpdatePairProgress(0);  // files skipped so far: nothing moved
    EXPECT_EQ(harness.view.GetText(ids::kRemain), "kept");

    dialog.m_nTransferredBytes = 500;  // moved in under a millisecond
    dialog.UpdatePairProgress(0);
    EXPECT_EQ(harness.view.GetText(ids::kRemain), "kept");
}

// The position must use the range's divisor, here 4: 3000000001 / 4 gives 750000000, the remainder
// dropped. Unscaled, it would lie far beyond the range end of 1250000000.
TEST(UpdatePairProgress, KeepsThePositionInStepWithAScaledRange)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nTotalBytes = 5000000000;
    dialog.m_nCheckedBytes = 3000000001;

    dialog.UpdatePairProgress(0);

    EXPECT_EQ(harness.view.BarRange(ids::PairBar(0)), 1250000000);
    EXPECT_EQ(harness.view.BarPos(ids::PairBar(0)), 750000000);
}

}  // namespace
