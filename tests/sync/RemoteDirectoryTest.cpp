#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/BackupDlg.h"
#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "sync/ServerLogin.h"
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

// ---- listing a real server folder

namespace {

class ReadRemoteDirTest : public FtpServerTest {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        if (IsSkipped()) return;
        login = std::make_unique<ServerLogin>(Server());
        harness.dialog.m_nRunState = kRunRunning;
    }
    void TearDown() override
    {
        harness.dialog.m_nRunState = kRunIdle;
        login.reset();
        FtpServerTest::TearDown();
    }
    // Lists the server's folder "dir" (relative to the root) as a walk would: entered, its
    // current directory read and decoded.
    CRemoteEntryArray List(const std::string& dir, bool addSizes = false)
    {
        EXPECT_TRUE((*login)->SetCurrentDirectory(Server().ServerPath(dir)));
        std::string listed;
        EXPECT_TRUE((*login)->GetCurrentDirectory(listed));
        const std::string curDir = harness.dialog.DecodeName(listed.c_str());
        CRemoteEntryArray table;
        harness.dialog.ReadRemoteDir(**login, curDir, table, addSizes);
        return table;
    }
    static const RemoteEntry* Row(const CRemoteEntryArray& table, const std::string& name)
    {
        const int i = CBackupDlg::FindRemoteEntry(table, name);
        return i < 0 ? nullptr : &table.ElementAt(i);
    }
    static std::vector<std::string> Names(const CRemoteEntryArray& table)
    {
        std::vector<std::string> names;
        for (int i = 0; i < table.GetSize(); ++i) names.push_back(table.ElementAt(i).m_strName);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Set before the server starts, so that it lists its times in the same zone.
    ScopedTimeZone zone{"Asia/Tokyo"};
    DialogHarness harness;
    std::unique_ptr<ServerLogin> login;
};

TEST_P(ReadRemoteDirTest, CodeModeSkipsWhatNoWalkMayTouch)
{
    const char* kept[] = {"plain.txt", "%43ON", "%83%5c", ".dot", "a%20b", "UP%4A"};
    const char* skipped[] = {"CON", "clock$", "a%2fb", "x%5cy", "%2e%2e", "%2e", "%00z"};
    for (const char* name : kept) Server().PutFile(std::string("d/") + name, "k");
    for (const char* name : skipped) Server().PutFile(std::string("d/") + name, "s");
    Server().MakeDir("d/sub");
    harness.dialog.m_nKanji = 0;

    const CRemoteEntryArray table = List("d");
    // ".dot" is a server name like any other; only the local side hides dot-names.
    EXPECT_EQ(Names(table), (std::vector<std::string>{".dot", "CON", "UP%4A", "a b", "plain.txt", "sub", "\x83\x5C"}));
    const RemoteEntry* con = Row(table, "CON");
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(con->m_strServerPath, Server().ServerPath("d/CON")) << "decoded name in the path";
    EXPECT_EQ(con->m_bDirectory, 0);
    EXPECT_EQ(con->m_nSize, 1u);
    EXPECT_EQ(con->m_bSeen, 0);
    const RemoteEntry* sub = Row(table, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub->m_bDirectory, 0);
}

TEST_P(ReadRemoteDirTest, SjisModeTakesNamesAsListed)
{
    Server().PutFile("d/\x83\x5C.txt", "so");
    Server().PutFile("d/a%20b", "x");
    Server().PutFile("d/CON", "x");
    harness.dialog.m_nKanji = 1;
    const CRemoteEntryArray table = List("d");
    EXPECT_EQ(Names(table), (std::vector<std::string>{"a%20b", "\x83\x5C.txt"}));
    EXPECT_EQ(Row(table, "\x83\x5C.txt")->m_strServerPath, Server().ServerPath("d/\x83\x5C.txt"));
}

TEST_P(ReadRemoteDirTest, PathsAtTheRootStartWithTwoSlashes)
{
    if (Server().ServerRoot() != "/") GTEST_SKIP() << "this server's files are not at its root";
    Server().PutFile("top.txt", "t");
    CRemoteEntryArray table;
    harness.dialog.ReadRemoteDir(**login, "/", table, false);
    ASSERT_EQ(table.GetSize(), 1);
    EXPECT_EQ(table.ElementAt(0).m_strServerPath, "//top.txt");
}

TEST_P(ReadRemoteDirTest, TimesAreNormalisedFromTheListing)
{
    const std::int64_t recent = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    Server().PutFile("d/recent", "r");
    Server().SetModified("d/recent", static_cast<std::time_t>(recent));
    Server().PutFile("d/old", "o");
    Server().SetModified("d/old", static_cast<std::time_t>(Tokyo(2001, 5, 6, 12, 0, 0)));

    const CRemoteEntryArray table = List("d");
    ASSERT_EQ(table.GetSize(), 2);
    // A time of day: the last second of its minute. A year: the last second of the day.
    EXPECT_EQ(Row(table, "recent")->m_time, recent - recent % 60 + 59);
    EXPECT_EQ(Row(table, "old")->m_time, Tokyo(2001, 5, 6, 23, 59, 59));
}

TEST_P(ReadRemoteDirTest, TheYearComesFromTheDialogsClock)
{
    const std::time_t modified = std::time(nullptr) - 3600;
    Server().PutFile("d/f", "f");
    Server().SetModified("d/f", modified);
    // A minute before the file's time: the listed time of day lies ahead within the year, so
    // it is taken as last year's.
    FixedClock clock(static_cast<std::int64_t>(modified) - 60);
    DialogHarness clocked(&clock);
    clocked.dialog.m_nRunState = kRunRunning;
    ASSERT_TRUE((*login)->SetCurrentDirectory(Server().ServerPath("d")));
    CRemoteEntryArray table;
    clocked.dialog.ReadRemoteDir(**login, Server().ServerPath("d"), table, false);
    clocked.dialog.m_nRunState = kRunIdle;
    ASSERT_EQ(table.GetSize(), 1);
    std::tm local{};
    localtime_r(&modified, &local);
    EXPECT_EQ(table.ElementAt(0).m_time,
              Tokyo(local.tm_year + 1900 - 1, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, 59));
}

TEST_P(ReadRemoteDirTest, RestoreListingAddsFileSizesToTheTotal)
{
    Server().PutFile("d/a", "12345");
    Server().PutFile("d/b", "123");
    Server().PutFile("d/sub/inner", "1234567");
    harness.dialog.m_nTotalBytes = 10;
    List("d", true);
    EXPECT_EQ(harness.dialog.m_nTotalBytes.load(), 18) << "files of this folder only";
    List("d", false);
    EXPECT_EQ(harness.dialog.m_nTotalBytes.load(), 18);
}

TEST_P(ReadRemoteDirTest, StopDuringTheListingEndsItAtOnce)
{
    for (const char* name : {"a", "b", "c", "d"}) Server().PutFile(std::string("d/") + name, "x");
    harness.view.PressAtPump(harness.view.PumpCount() + 1, ids::kCancel);
    const CRemoteEntryArray table = List("d");
    EXPECT_EQ(table.GetSize(), 1);
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunStopRequested);
}

TEST_P(ReadRemoteDirTest, NothingListedLeavesTheTableEmpty)
{
    Server().MakeDir("empty");
    CRemoteEntryArray table;
    RemoteEntry stale;
    stale.m_strName = "stale";
    table.SetAtGrow(0, stale);
    ASSERT_TRUE((*login)->SetCurrentDirectory(Server().ServerPath("empty")));
    harness.dialog.ReadRemoteDir(**login, Server().ServerPath("empty"), table, false);
    EXPECT_EQ(table.GetSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, ReadRemoteDirTest, AllFtpServerKinds(), FtpServerKindName);

}  // namespace
