/*
 * Checks how a server's listing becomes the table of RemoteEntry rows that the walks use. The
 * first half needs no server: fixed instants go through NormaliseListedTime and ServerTimeCovers,
 * and hand-built tables are searched by name. The second half puts files on a real server, enters
 * their folder through a ServerLogin and lets ReadRemoteDir fill a table, whose names, paths,
 * times and sizes are then compared. Its fixture marks the dialog as running before a listing and
 * idle afterwards. Time zones are pinned where local time matters, since a stamp without a known
 * offset is read in local time.
 */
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
#include "sync/RemoteEntry.h"
#include "sync/ServerLogin.h"
#include "sync/TimeZone.h"

namespace {

// One listed stamp, the clock reading it is judged against, and the instant with its span in
// seconds that must come out. The id doubles as the test's name, so it may hold only letters,
// digits and underscores and must be unique in the table.
struct NormaliseCase {
    const char* id;
    ListedStamp listed;
    std::int64_t now;
    NormalisedTime expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the id in failure messages instead
// of the struct's raw bytes.
void PrintTo(const NormaliseCase& c, std::ostream* out) { *out << c.id; }

class NormaliseTable : public testing::TestWithParam<NormaliseCase> {
protected:
    // As a member it is in force before the test body runs and until the fixture is destroyed, so
    // stamps without an offset are read nine hours ahead of UTC.
    ScopedTimeZone zone{"Asia/Tokyo"};
};

TEST_P(NormaliseTable, GivesTheInstantAndItsPrecision)
{
    // Compares both parts of the result: a right instant with a wrong span still fails.
    EXPECT_EQ(CBackupDlg::NormaliseListedTime(GetParam().listed, GetParam().now), GetParam().expected);
}

// Spans in seconds: what a listing leaves open when it gives minutes, or only a date.
constexpr int kMinute = 60;
constexpr int kDay = 86400;
// The minute matters: the cases around "a day ahead" lie just on either side of 10:29 on the next
// day.
const std::int64_t kMarch15At1029 = Tokyo(2024, 3, 15, 10, 29, 0);
const std::int64_t kJanuary10 = Tokyo(2024, 1, 10, 12, 0, 0);

// A time of day (no year listed), a date with its year, and either read in the listing's
// clock: local time when the server's is not known, else UTC shifted by the offset.
ListedStamp TimeOfDay(int month, int day, int hour, int minute, std::optional<std::int64_t> offset = {})
{
    // The year 1601 is only a filler: the third member, false, says that no year was listed, so
    // NormaliseListedTime has to choose one from now.
    return {MakeListedTime(1601, month, day, hour, minute, 0), false, false, offset};
}
// The third member, true, makes the year binding, even one in the future. With a listed year, a
// time of 00:00 means that the listing gave a date alone.
ListedStamp WithYear(ListedTime fields, std::optional<std::int64_t> offset = {}) { return {fields, false, true, offset}; }

// Stamps are moved to the last second they can stand for: 15:45 becomes 15:45:59 with a span of
// 60, a date alone 23:59:59 with a span of 86400. For the year, seen from 15 March 10:29, 16 March
// 10:00 is 23 h 31 min ahead and stays in 2024, while 10:30 is 24 h 1 min ahead and falls to 2023.
// An offset is subtracted: 06:30 at +5:30 and 20:00 the evening before at -5:00 both give 01:00
// UTC.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseTable,
    testing::Values(
        NormaliseCase{"DateAloneKeepsYearAndEndsTheDay", WithYear({2021, 5, 6, 0, 0, 0}), kMarch15At1029,
                      {Tokyo(2021, 5, 6, 23, 59, 59), kDay}},
        NormaliseCase{"DateAloneInAFutureYearStays", WithYear({2027, 1, 2, 0, 0, 0}), kMarch15At1029,
                      {Tokyo(2027, 1, 2, 23, 59, 59), kDay}},
        NormaliseCase{"ListedYearWithATimeIsKept", WithYear({2019, 5, 5, 15, 45, 0}), kMarch15At1029,
                      {Tokyo(2019, 5, 5, 15, 45, 59), kMinute}},
        NormaliseCase{"ListedYearMidnightIsADateAlone", WithYear({2019, 5, 5, 0, 0, 0}), kMarch15At1029,
                      {Tokyo(2019, 5, 5, 23, 59, 59), kDay}},
        NormaliseCase{"EarlierInTheYearIsThisYear", TimeOfDay(1, 2, 3, 4), kMarch15At1029,
                      {Tokyo(2024, 1, 2, 3, 4, 59), kMinute}},
        NormaliseCase{"SameMinuteIsThisYear", TimeOfDay(3, 15, 10, 29), kMarch15At1029 + 40,
                      {Tokyo(2024, 3, 15, 10, 29, 59), kMinute}},
        NormaliseCase{"LessThanADayAheadIsThisYear", TimeOfDay(3, 16, 10, 0), kMarch15At1029,
                      {Tokyo(2024, 3, 16, 10, 0, 59), kMinute}},
        NormaliseCase{"MoreThanADayAheadIsLastYear", TimeOfDay(3, 16, 10, 30), kMarch15At1029,
                      {Tokyo(2023, 3, 16, 10, 30, 59), kMinute}},
        NormaliseCase{"AugustReadInJanuaryIsLastYear", TimeOfDay(8, 1, 0, 0), kJanuary10,
                      {Tokyo(2023, 8, 1, 0, 0, 59), kMinute}},
        NormaliseCase{"MidnightOfATimeOfDayIsNoDateAlone", TimeOfDay(1, 3, 0, 0), kJanuary10,
                      {Tokyo(2024, 1, 3, 0, 0, 59), kMinute}},
        NormaliseCase{"NewYearsDayTakesDecember31AsLastYear", TimeOfDay(12, 31, 23, 59), Tokyo(2024, 1, 1, 0, 10, 0),
                      {Tokyo(2023, 12, 31, 23, 59, 59), kMinute}},
        NormaliseCase{"NewYearsEveTakesJanuary1WithinADayAsNextYear", TimeOfDay(1, 1, 0, 5),
                      Tokyo(2023, 12, 31, 23, 50, 0), {Tokyo(2024, 1, 1, 0, 5, 59), kMinute}},
        NormaliseCase{"February29IsInALeapYear", TimeOfDay(2, 29, 10, 0), Tokyo(2025, 3, 10, 12, 0, 0),
                      {Tokyo(2024, 2, 29, 10, 0, 59), kMinute}},
        NormaliseCase{"AfterJanuary2038", WithYear({2040, 7, 1, 0, 0, 0}), kMarch15At1029,
                      {Tokyo(2040, 7, 1, 23, 59, 59), kDay}},
        NormaliseCase{"NowAfter2038", TimeOfDay(8, 9, 10, 11), Tokyo(2050, 9, 1, 0, 0, 0),
                      {Tokyo(2050, 8, 9, 10, 11, 59), kMinute}},
        // A server listing in GMT, its offset learned: the listed time is UTC.
        NormaliseCase{"GmtListingIsUtc", TimeOfDay(3, 15, 1, 20, 0), kMarch15At1029,
                      {AtOffset(2024, 3, 15, 1, 20, 59, 0), kMinute}},
        NormaliseCase{"GmtListingWithYear", WithYear({2019, 5, 5, 15, 45, 0}, 0), kMarch15At1029,
                      {AtOffset(2019, 5, 5, 15, 45, 59, 0), kMinute}},
        NormaliseCase{"GmtDateAloneEndsTheUtcDay", WithYear({2019, 5, 5, 0, 0, 0}, 0), kMarch15At1029,
                      {AtOffset(2019, 5, 5, 23, 59, 59, 0), kDay}},
        // The year is chosen in the server's clock: 20:00 on 14 March in GMT is 05:00 on the
        // 15th in Tokyo, five hours ago.
        NormaliseCase{"GmtYearChoiceInTheServersClock", TimeOfDay(3, 14, 20, 0, 0), kMarch15At1029,
                      {AtOffset(2024, 3, 14, 20, 0, 59, 0), kMinute}},
        NormaliseCase{"ServerAheadOfUtc", TimeOfDay(3, 15, 6, 30, 5 * 3600 + 1800), kMarch15At1029,
                      {AtOffset(2024, 3, 15, 1, 0, 59, 0), kMinute}},
        NormaliseCase{"ServerBehindUtc", TimeOfDay(3, 14, 20, 0, -5 * 3600), kMarch15At1029,
                      {AtOffset(2024, 3, 15, 1, 0, 59, 0), kMinute}},
        // MLSD: UTC to the second, as given.
        NormaliseCase{"ExactTimeIsUtcToTheSecond", {{2024, 3, 15, 1, 2, 3}, true, true, {}}, kMarch15At1029,
                      {AtOffset(2024, 3, 15, 1, 2, 3, 0), 1}},
        NormaliseCase{"NoTimeListed", {{1601, 1, 1, 0, 0, 0}, false, true, {}, false}, kMarch15At1029,
                      {AtOffset(1601, 1, 1, 0, 0, 0, 0), kUnknownTimeSpan}},
        NormaliseCase{"ExactTimeIgnoresAnOffset", {{2019, 1, 1, 0, 0, 0}, true, true, 9 * 3600}, kMarch15At1029,
                      {AtOffset(2019, 1, 1, 0, 0, 0, 0), 1}}),
    [](const testing::TestParamInfo<NormaliseCase>& info) { return std::string(info.param.id); });

// Pins the fixed offset: the end of 1 July is expected at 22:59:59 UTC, where summer time (UTC+2)
// would give 21:59:59. An hour's shift here would change how a server's copy compares with the
// local file.
TEST(NormaliseListedTime, TakesSummerTimesAsStandardTime)
{
    ScopedTimeZone zone("Europe/Berlin");
    // Standard time there is UTC+1, also in July.
    EXPECT_EQ(CBackupDlg::NormaliseListedTime(WithYear({2024, 7, 1, 0, 0, 0}), AtOffset(2024, 8, 1, 0, 0, 0, 0)).time,
              AtOffset(2024, 7, 1, 23, 59, 59, 1));
}

TEST(NormaliseListedTime, ReadsNowInLocalTime)
{
    // 2024-03-15 01:00 UTC is 10:00 in Tokyo: a listed 09:30 lies before now there (this
    // year), although it lies after now in UTC.
    ScopedTimeZone zone("Asia/Tokyo");
    EXPECT_EQ(CBackupDlg::NormaliseListedTime(TimeOfDay(3, 15, 9, 30), AtOffset(2024, 3, 15, 1, 0, 0, 0)).time,
              Tokyo(2024, 3, 15, 9, 30, 59));
}

// Whether the server's copy counts as current, at the precision of the listing.
struct CoverCase {
    // Becomes the test's name, as in NormaliseCase.
    const char* id;
    // The last second the listed stamp can stand for, as NormaliseListedTime delivers it.
    std::int64_t serverTime;
    // Seconds the stamp may cover, counted back from serverTime. 0 is treated like 1, an exact
    // time, and kUnknownTimeSpan means that no time was listed.
    std::int32_t span;
    std::int64_t localTime;
    bool covers;
};

// Needs no time zone: both sides are instants already, and only their difference counts.
class ServerTimeCoversTable : public testing::TestWithParam<CoverCase> {};

TEST_P(ServerTimeCoversTable, JudgesAtTheListingsPrecision)
{
    // Only the time and its span are filled in, as the judgement under test must rest on these
    // two.
    RemoteEntry row;
    row.m_time = GetParam().serverTime;
    row.m_nTimeSpan = GetParam().span;
    EXPECT_EQ(ServerTimeCovers(row, GetParam().localTime), GetParam().covers);
}

const std::int64_t kNoon = AtOffset(2024, 3, 15, 12, 0, 0, 0);

// The expected values follow one rule: the local time must lie before the first second of the
// span, or equal its last. With 12:00:59 and a span of 60, 11:59:59 is covered, but 12:00:00 and
// 12:00:30 are not, because the file may have been edited after it was sent within that minute.
// 12:00:59 itself is covered, being the stamp a restored file carries; without that exception
// restored files would be sent again. An unknown span covers nothing, however old the local file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerTimeCoversTable,
    testing::Values(CoverCase{"ExactEqual", kNoon, 1, kNoon, true},
                    CoverCase{"ExactOneSecondEarlier", kNoon - 1, 1, kNoon, false},
                    CoverCase{"ExactLater", kNoon + 1, 1, kNoon, true},
                    CoverCase{"RowWithoutSpanIsExact", kNoon, 0, kNoon, true},
                    CoverCase{"LaterMinute", kNoon + 59, 60, kNoon - 1, true},
                    CoverCase{"SameMinuteEditIsNotCovered", kNoon + 59, 60, kNoon + 30, false},
                    CoverCase{"SameMinuteStartIsNotCovered", kNoon + 59, 60, kNoon, false},
                    CoverCase{"TheRestoredStampIsCovered", kNoon + 59, 60, kNoon + 59, true},
                    CoverCase{"EarlierMinute", kNoon + 59, 60, kNoon + 60, false},
                    CoverCase{"LaterDay", kNoon + 11 * 3600 + 3599, kDay, kNoon - 12 * 3600 - 1, true},
                    CoverCase{"SameDay", kNoon + 11 * 3600 + 3599, kDay, kNoon - 3600, false},
                    CoverCase{"NoTimeListedNeverCovers", kNoon, kUnknownTimeSpan, kNoon - 86400, false}),
    [](const testing::TestParamInfo<CoverCase>& info) { return std::string(info.param.id); });

CRemoteEntryArray TableOf(std::initializer_list<std::string> names)
{
    CRemoteEntryArray table;
    for (const std::string& name : names) {
        RemoteEntry row;
        row.m_strName = name;
        // Writing at the index equal to the size appends, so a name's place in the list is its row
        // number in the tests below.
        table.SetAtGrow(table.GetSize(), row);
    }
    return table;
}

// With "a" in rows 0 and 3 the answer must be 3. A missing name and an empty table both give -1,
// so callers have to test for that before they use the result as an index.
TEST(FindRemoteEntry, FindsTheLastRowOfAName)
{
    const CRemoteEntryArray table = TableOf({"a", "CON", "b", "a", "c"});
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "a"), 3);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "c"), 4);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "x"), -1);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(CRemoteEntryArray{}, "a"), -1);
}

// The second byte of the double-byte name is 0x5C, the backslash, which must not be treated as a
// separator. The third literal is split in two because a hex escape takes in all hex digits that
// follow, and the "a" would become part of it.
TEST(FindRemoteEntry, ComparesBytesExactly)
{
    // Case matters, and double-byte characters compare as their bytes.
    const CRemoteEntryArray table = TableOf({"Readme", "\x83\x5C", "\x83\x5C" "a"});
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "readme"), -1);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "Readme"), 0);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "\x83\x5C"), 1);
    // The lead byte alone is a prefix of two rows but equal to none, so nothing may be found.
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "\x83"), -1);
}

// The search from the last row down, as the walks rely on it.
int LastRowNamed(const CRemoteEntryArray& table, const std::string& name)
{
    // The size is read once and the index is signed, so an empty table starts at -1 and the loop
    // is skipped.
    for (int i = table.GetSize() - 1; i >= 0; --i)
        if (table.ElementAt(i).m_strName == name) return i;
    return -1;
}

TEST(FindRemoteEntry, FindsWhatASearchFromTheLastRowFindsThroughGrowthAndRemovals)
{
    // Many rows, names repeated, rows removed from the middle and the ends as the walks do:
    // the lookup always agrees with the plain search.
    CRemoteEntryArray table;
    std::vector<std::string> names;
    // Each of the names n0 to n999 occurs three times, 1000 rows apart.
    for (int i = 0; i < 3000; ++i) names.push_back("n" + std::to_string(i % 1000));
    for (std::size_t i = 0; i < names.size(); ++i) {
        RemoteEntry row;
        row.m_strName = names[i];
        // As 1000 leaves remainder 1 when divided by 3, the three rows of a name get three
        // different sizes: n5 stands in rows 5, 1005 and 2005 with sizes 2, 0 and 1. So exactly
        // one row of each name has size 2, and often it is not the last.
        row.m_nSize = i % 3;
        table.SetAtGrow(table.GetSize(), row);
    }
    // Compares the table's lookups with plain scans for every seventh name. The probes run past
    // 999 on purpose: n1001 and n1008 were never added, so absent names are checked too.
    const auto agrees = [&] {
        for (int probe = 0; probe < 1010; probe += 7) {
            const std::string name = "n" + std::to_string(probe);
            if (CBackupDlg::FindRemoteEntry(table, name) != LastRowNamed(table, name)) return false;
            // Every row of the name is reached, not the last alone: here the row of one
            // size, which removals may leave anywhere.
            const auto sized = [&](const RemoteEntry& row) { return row.m_nSize == 2; };
            // The expected answer comes from a scan of all rows, independent of however AnyNamed
            // finds its rows.
            bool anySized = false;
            for (int i = 0; i < table.GetSize(); ++i)
                anySized = anySized || (table.ElementAt(i).m_strName == name && sized(table.ElementAt(i)));
            if (table.AnyNamed(name, sized) != anySized) return false;
        }
        return true;
    };
    EXPECT_TRUE(agrees());
    for (int removal = 0; removal < 500; ++removal) {
        // Every third removal, the first included, takes the last row; the others jump about in
        // steps of 37, wrapped to the current size. A removal in the middle moves the later rows
        // down by one, so a lookup that kept old row numbers would now disagree.
        table.RemoveAt(removal % 3 == 0 ? table.GetSize() - 1 : (removal * 37) % table.GetSize());
        // Checked at every fiftieth removal only, since each check scans the whole table for many
        // names.
        if (removal % 50 == 0) {
            EXPECT_TRUE(agrees()) << "after " << removal << " removals";
        }
    }
    EXPECT_TRUE(agrees());
    EXPECT_EQ(table.GetSize(), 2500);
    // Emptying the table must also empty whatever the lookup goes by, or it would return a row
    // that no longer exists.
    table.SetSize(0, -1);
    EXPECT_EQ(CBackupDlg::FindRemoteEntry(table, "n1"), -1);
}

}  // namespace

// ---- listing a real server folder

namespace {

// Gives each test a real server, a logged-in connection to it and a dialog in the running state.
// Tests either use List, which goes through the fixture's dialog, or call ReadRemoteDir themselves
// when they need its result, a prepared table or another dialog.
class ReadRemoteDirTest : public FtpServerTest {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before Server() is used.
        if (IsSkipped()) return;
        login = std::make_unique<ServerLogin>(Server());
        // Stands in for the run that would normally surround a listing; a press of Cancel then has
        // a running state to turn into kRunStopRequested.
        harness.dialog.m_nRunState = kRunRunning;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp as well; login is then still null, and
        // resetting it does nothing.
        harness.dialog.m_nRunState = kRunIdle;
        // Dropped before the base TearDown, because the login was made from the server that
        // belongs to the base.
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
        // The server answers with its own spelling of the path, while ReadRemoteDir is given the
        // decoded one, so the name mode must be set before List is called.
        const std::string curDir = harness.dialog.DecodeName(listed.c_str());
        CRemoteEntryArray table;
        // The first star reaches the ServerLogin, the second the connection it holds.
        harness.dialog.ReadRemoteDir(**login, curDir, table, addSizes);
        return table;
    }
    // Null when no row has the name. The pointer leads into the table itself, so it must not be
    // used after the table changes or ends.
    static const RemoteEntry* Row(const CRemoteEntryArray& table, const std::string& name)
    {
        const int i = CBackupDlg::FindRemoteEntry(table, name);
        return i < 0 ? nullptr : &table.ElementAt(i);
    }
    // Sorted by bytes, because servers are free to list in any order; 0x83 therefore comes after
    // the ASCII names.
    static std::vector<std::string> Names(const CRemoteEntryArray& table)
    {
        std::vector<std::string> names;
        for (int i = 0; i < table.GetSize(); ++i) names.emplace_back(table.ElementAt(i).m_strName.View());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Set before the server starts, so that it lists its times in the same zone.
    ScopedTimeZone zone{"Asia/Tokyo"};
    DialogHarness harness;
    // A pointer, since the login can be made only once SetUp has the server ready.
    std::unique_ptr<ServerLogin> login;
};

// Names are judged partly before and partly after decoding. "%43ON" is kept and becomes "CON",
// while a plain "CON" is left out, so that name appears once. "%83%5c" is one double-byte
// character and is kept, but the lone backslash in "x%5cy" is not. "UP%4A" stays as listed: hex
// digits in capitals are not decoded.
TEST_P(ReadRemoteDirTest, CodeModeSkipsWhatNoWalkMayTouch)
{
    const char* kept[] = {"plain.txt", "%43ON", "%83%5c", ".dot", "a%20b", "UP%4A"};
    const char* skipped[] = {"CON", "clock$", "x%5cy"};
    for (const char* name : kept) Server().PutFile(std::string("d/") + name, "k");
    for (const char* name : skipped) Server().PutFile(std::string("d/") + name, "s");
    Server().MakeDir("d/sub");
    harness.dialog.m_nKanji = 0;

    const CRemoteEntryArray table = List("d");
    // ".dot" is a server name like any other; only the local side hides dot-names.
    EXPECT_EQ(Names(table), (std::vector<std::string>{".dot", "CON", "UP%4A", "a b", "plain.txt", "sub", "\x83\x5C"}));
    const RemoteEntry* con = Row(table, "CON");
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(table.ServerPathAt(CBackupDlg::FindRemoteEntry(table, "CON")), Server().ServerPath("d/CON"))
        << "decoded name in the path";
    EXPECT_EQ(con->m_bDirectory, 0);
    EXPECT_EQ(con->m_nSize, 1u);
    // A new row starts as not seen.
    EXPECT_EQ(con->m_bSeen, 0);
    const RemoteEntry* sub = Row(table, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub->m_bDirectory, 0);
}

// A name that would reach another path or hold a control character once decoded fails the
// listing with a box naming it, control characters written out; no row is handed on.
TEST_P(ReadRemoteDirTest, CodeModeFailsAListingWithANameNoWalkMayUse)
{
    // The name as the server lists it, beside the text the user must get to read.
    struct Case {
        const char* id;
        const char* listed;
        const char* shown;  // the name in the box
    };
    // Slash, parent and self would lead out of the folder or back to it. In the CrLf case the line
    // break must be written as \x0D\x0A, or the rest, "Copy x", would stand on a line of its own;
    // the %20 is simply shown as a space.
    const Case cases[] = {
        {"Slash", "a%2fb", "a/b"},           {"Parent", "%2e%2e", ".."},
        {"Self", "%2e", "."},                {"Nul", "%00z", "\\x00z"},
        {"CrLf", "a%0d%0aCopy%20x", "a\\x0D\\x0ACopy x"}, {"Delete", "%7f", "\\x7F"},
    };
    harness.dialog.m_nKanji = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A folder for each case: in a shared one, the bad name of an earlier case would fail the
        // later listings as well.
        const std::string folder = std::string("d-") + c.id;
        Server().PutFile(folder + "/plain.txt", "k");
        Server().PutFile(folder + "/" + c.listed, "s");
        // The view gathers records over the whole test, so without this the boxes of earlier cases
        // would be compared too.
        harness.view.ClearRecords();
        EXPECT_TRUE((*login)->SetCurrentDirectory(Server().ServerPath(folder)));
        CRemoteEntryArray table;

        // Returns 0 for the whole listing although plain.txt beside the bad name is usable.
        EXPECT_EQ(harness.dialog.ReadRemoteDir(**login, Server().ServerPath(folder), table, false), 0);

        EXPECT_EQ(harness.view.Infos(),
                  (std::vector<std::string>{"Name Error " + Server().ServerPath(folder) + "/" + c.shown}));
    }
}

// Here "a%20b" keeps its percent sign and the double-byte name is taken byte for byte, its 0x5C
// included. "CON" is left out in this mode too.
TEST_P(ReadRemoteDirTest, SjisModeTakesNamesAsListed)
{
    Server().PutFile("d/\x83\x5C.txt", "so");
    Server().PutFile("d/a%20b", "x");
    Server().PutFile("d/CON", "x");
    harness.dialog.m_nKanji = 1;
    const CRemoteEntryArray table = List("d");
    EXPECT_EQ(Names(table), (std::vector<std::string>{"a%20b", "\x83\x5C.txt"}));
    EXPECT_EQ(table.ServerPathAt(CBackupDlg::FindRemoteEntry(table, "\x83\x5C.txt")),
              Server().ServerPath("d/\x83\x5C.txt"));
}

// The path is the folder, a slash and the name, with no special case for a folder that is itself
// "/".
TEST_P(ReadRemoteDirTest, PathsAtTheRootStartWithTwoSlashes)
{
    if (Server().ServerRoot() != "/") GTEST_SKIP() << "this server's files are not at its root";
    Server().PutFile("top.txt", "t");
    CRemoteEntryArray table;
    harness.dialog.ReadRemoteDir(**login, "/", table, false);
    ASSERT_EQ(table.GetSize(), 1);
    EXPECT_EQ(table.ServerPathAt(0), "//top.txt");
}

TEST_P(ReadRemoteDirTest, TimesAreNormalisedFromTheListing)
{
    // One hour back, so that a server without exact times lists a time of day; the file from 2001
    // gets a date with its year instead.
    const std::int64_t recent = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    Server().PutFile("d/recent", "r");
    Server().SetModified("d/recent", static_cast<std::time_t>(recent));
    Server().PutFile("d/old", "o");
    // Noon in Tokyo is 03:00 GMT, so the date is 6 May in both zones.
    const std::int64_t old = Tokyo(2001, 5, 6, 12, 0, 0);
    Server().SetModified("d/old", static_cast<std::time_t>(old));

    const CRemoteEntryArray table = List("d");
    ASSERT_EQ(table.GetSize(), 2);
    if (Server().ListsExactTimes()) {
        EXPECT_EQ(Row(table, "recent")->m_time, recent);
        EXPECT_EQ(Row(table, "recent")->m_nTimeSpan, 1);
        EXPECT_EQ(Row(table, "old")->m_time, old);
    } else {
        // The server lists in GMT; the MDTM of "recent" told the connection so. A time of
        // day: the last second of its minute. A year: the last second of the day, in GMT.
        EXPECT_EQ(Row(table, "recent")->m_time, recent - recent % 60 + 59) << "not nine hours off";
        EXPECT_EQ(Row(table, "recent")->m_nTimeSpan, 60);
        EXPECT_EQ(Row(table, "old")->m_time, AtOffset(2001, 5, 6, 23, 59, 59, 0));
        EXPECT_EQ(Row(table, "old")->m_nTimeSpan, 86400);
    }
}

TEST_P(ReadRemoteDirTest, TheYearComesFromTheDialogsClock)
{
    if (Server().ListsExactTimes()) GTEST_SKIP() << "MLSD lists the year";
    const std::time_t modified = std::time(nullptr) - 3600;
    Server().PutFile("d/f", "f");
    Server().SetModified("d/f", modified);
    // Two days before the file's time: the listed time of day lies too far ahead within
    // the year, so it is taken as last year's.
    FixedClock clock(static_cast<std::int64_t>(modified) - 2 * 86400);
    // A second dialog is needed because the clock is handed over at construction. It shares the
    // fixture's connection but not its run state, which is therefore set separately, and List
    // cannot be used.
    DialogHarness clocked(&clock);
    clocked.dialog.m_nRunState = kRunRunning;
    ASSERT_TRUE((*login)->SetCurrentDirectory(Server().ServerPath("d")));
    CRemoteEntryArray table;
    clocked.dialog.ReadRemoteDir(**login, Server().ServerPath("d"), table, false);
    // Set back before the next assertion, which would leave the test at once if it failed.
    clocked.dialog.m_nRunState = kRunIdle;
    ASSERT_EQ(table.GetSize(), 1);
    // The expected time is built from UTC fields because the server lists in GMT. tm_year counts
    // from 1900, and the further -1 is the step to last year.
    std::tm utc{};
    gmtime_r(&modified, &utc);
    EXPECT_EQ(table.ElementAt(0).m_time,
              AtOffset(utc.tm_year + 1900 - 1, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, 59, 0));
}

TEST_P(ReadRemoteDirTest, RestoreListingAddsFileSizesToTheTotal)
{
    Server().PutFile("d/a", "12345");
    Server().PutFile("d/b", "123");
    Server().PutFile("d/sub/inner", "1234567");
    // Starts above zero to show that the listing adds to the total instead of setting it: 10 + 5 +
    // 3 = 18, without the 7 bytes inside the subfolder.
    harness.dialog.m_nTotalBytes = 10;
    List("d", true);
    EXPECT_EQ(harness.dialog.m_nTotalBytes.load(), 18) << "files of this folder only";
    // Without addSizes the same files leave the total alone, so listing them again does not count
    // them twice.
    List("d", false);
    EXPECT_EQ(harness.dialog.m_nTotalBytes.load(), 18);
}

TEST_P(ReadRemoteDirTest, StopDuringTheListingEndsItAtOnce)
{
    for (const char* name : {"a", "b", "c", "d"}) Server().PutFile(std::string("d/") + name, "x");
    // Counted from the pumps so far, so that the press falls in the first pump of the listing, not
    // in one that set-up already used.
    harness.view.PressAtPump(harness.view.PumpCount() + 1, ids::kCancel);
    const CRemoteEntryArray table = List("d");
    // The row read before the stop stays in the table, so after a stop the caller holds a partial
    // listing and must look at the run state.
    EXPECT_EQ(table.GetSize(), 1);
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunStopRequested);
}

TEST_P(ReadRemoteDirTest, NothingListedLeavesTheTableEmpty)
{
    Server().MakeDir("empty");
    CRemoteEntryArray table;
    // A leftover row shows that ReadRemoteDir clears the table it is given even when there is
    // nothing to add.
    RemoteEntry stale;
    stale.m_strName = "stale";
    table.SetAtGrow(0, stale);
    ASSERT_TRUE((*login)->SetCurrentDirectory(Server().ServerPath("empty")));
    harness.dialog.ReadRemoteDir(**login, Server().ServerPath("empty"), table, false);
    EXPECT_EQ(table.GetSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, ReadRemoteDirTest, AllFtpServerKinds(), FtpServerKindName);

}  // namespace
