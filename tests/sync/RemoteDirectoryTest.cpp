#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "control/BackupDlg.h"
#include "sync/TimeZone.h"

namespace {

struct NormaliseCase {
    const char* id;
    ListedTime listed;
    std::int64_t now;
    std::int64_t expected;
};

void PrintTo(const NormaliseCase& c, std::ostream* out) { *out << c.id; }

class NormaliseTable : public testing::TestWithParam<NormaliseCase> {
protected:
    ScopedTimeZone zone{"Asia/Tokyo"};
};

TEST_P(NormaliseTable, GivesTheLocalInstant)
{
    EXPECT_EQ(CBackupDlg::NormaliseListedTime(GetParam().listed, GetParam().now), GetParam().expected);
}

const std::int64_t kMarch15At1029 = Tokyo(2024, 3, 15, 10, 29, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseTable,
    testing::Values(
        NormaliseCase{"NoTimeOfDayKeepsYearAndEndsTheDay", {2021, 5, 6, 0, 0, 0}, kMarch15At1029,
                      Tokyo(2021, 5, 6, 23, 59, 59)},
        NormaliseCase{"NoTimeOfDayInAFutureYearStays", {2027, 1, 2, 0, 0, 0}, kMarch15At1029,
                      Tokyo(2027, 1, 2, 23, 59, 59)},
        NormaliseCase{"LaterInTheYearIsLastYear", {2024, 3, 15, 10, 30, 0}, kMarch15At1029,
                      Tokyo(2023, 3, 15, 10, 30, 59)},
        NormaliseCase{"SameMinuteIsThisYear", {2024, 3, 15, 10, 29, 0}, kMarch15At1029 + 40,
                      Tokyo(2024, 3, 15, 10, 29, 59)},
        NormaliseCase{"EarlierInTheYearIsThisYear", {1999, 1, 2, 3, 4, 0}, kMarch15At1029,
                      Tokyo(2024, 1, 2, 3, 4, 59)},
        NormaliseCase{"NewYearsDayTakesDecember31AsLastYear", {2024, 12, 31, 23, 59, 0},
                      Tokyo(2024, 1, 1, 0, 10, 0), Tokyo(2023, 12, 31, 23, 59, 59)},
        NormaliseCase{"SecondsAloneMakeATimeOfDay", {2020, 6, 1, 0, 0, 5}, kMarch15At1029,
                      Tokyo(2023, 6, 1, 0, 0, 59)},
        NormaliseCase{"MidnightMinuteWithSecondsZeroIsNoTimeOfDay", {2023, 2, 3, 0, 0, 0},
                      kMarch15At1029, Tokyo(2023, 2, 3, 23, 59, 59)},
        NormaliseCase{"AfterJanuary2038", {2040, 7, 1, 0, 0, 0}, kMarch15At1029,
                      Tokyo(2040, 7, 1, 23, 59, 59)},
        NormaliseCase{"NowAfter2038", {2024, 8, 9, 10, 11, 0}, Tokyo(2050, 9, 1, 0, 0, 0),
                      Tokyo(2050, 8, 9, 10, 11, 59)}),
    [](const testing::TestParamInfo<NormaliseCase>& info) { return std::string(info.param.id); });

TEST(NormaliseListedTime, TakesSummerTimesAsStandardTime)
{
    ScopedTimeZone zone("Europe/Berlin");
    // Standard time there is UTC+1, also in July.
    EXPECT_EQ(CBackupDlg::NormaliseListedTime({2024, 7, 1, 0, 0, 0}, AtOffset(2024, 8, 1, 0, 0, 0, 0)),
              AtOffset(2024, 7, 1, 23, 59, 59, 1));
}

TEST(NormaliseListedTime, ReadsNowInLocalTime)
{
    // 2024-03-15 01:00 UTC is 10:00 in Tokyo: a listed 09:30 lies before now there (this
    // year), although it lies after now in UTC.
    ScopedTimeZone zone("Asia/Tokyo");
    EXPECT_EQ(CBackupDlg::NormaliseListedTime({2024, 3, 15, 9, 30, 0}, AtOffset(2024, 3, 15, 1, 0, 0, 0)),
              Tokyo(2024, 3, 15, 9, 30, 59));
}

CRemoteEntryArray TableOf(std::initializer_list<std::string> names)
{
    CRemoteEntryArray table;
    for (const std::string& name : names) {
        RemoteEntry row;
        row.m_strName = name;
        row.m_strServerPath = "/d/" + name;
        table.SetAtGrow(table.GetSize(), row);
    }
    return table;
}

TEST(FindRemoteEntry, FindsTheLastRowOfAName)
{
    const CRemoteEntryArray table = TableOf({"a", "CON", "b", "a", "c"});
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "a"), 3);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "c"), 4);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "x"), -1);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(CRemoteEntryArray{}, "a"), -1);
}

TEST(FindRemoteEntry, ComparesBytesExactly)
{
    // Case matters, and double-byte characters compare as their bytes.
    const CRemoteEntryArray table = TableOf({"Readme", "\x83\x5C", "\x83\x5C" "a"});
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "readme"), -1);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "Readme"), 0);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "\x83\x5C"), 1);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "\x83"), -1);
}

}  // namespace
