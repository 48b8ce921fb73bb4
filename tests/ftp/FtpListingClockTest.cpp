// The listing reads "now" from the clock its session was given, as the walks do: the year of
// a date listed without one, and whether a file's MDTM lies too far ahead to be UTC.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ftp/FtpFileFind.h"
#include "ftp/InternetSession.h"
#include "support/ScriptedFtpServer.h"
#include "sync/TimeZone.h"

namespace {

struct ClockCase {
    const char* id;
    std::int64_t now;                         // the session's clock
    std::optional<std::int64_t> learnedOffset;  // of the listing's clock ahead of UTC
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.id; }

class ListingClockTest : public testing::TestWithParam<ClockCase> {};

TEST_P(ListingClockTest, TheListingReadsNowFromTheSessionsClock)
{
    const ScopedTimeZone zone("UTC");
    // Listed at 11:00 in the server's zone, nine hours ahead of UTC: MDTM says 02:00 UTC.
    ScriptedFtpServer server;
    server.SetListing("-rw-r--r-- 1 u g 5 Mar 03 11:00 recent.txt\r\n");
    server.On("MDTM", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(213, "20200303020000"); });
    const FixedClock clock(GetParam().now);
    CInternetSession session("Marovinde");
    session.SetClock(clock);
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);

    CFtpFileFind finder(connection);
    ASSERT_TRUE(finder.FindFile());
    finder.FindNextFile();
    EXPECT_EQ(finder.GetLastWriteTime().year, 2020);
    EXPECT_EQ(finder.GetListingClockOffset(), GetParam().learnedOffset);
    session.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingClockTest,
    testing::Values(ClockCase{"MdtmBeforeNowIsUtc", AtOffset(2020, 3, 3, 12, 0, 0, 0), 9 * 3600},
                    // Two hours ahead of this clock's now: no UTC time, so the listing's clock
                    // is not learned from it.
                    ClockCase{"MdtmAheadOfNowIsNoUtc", AtOffset(2020, 3, 3, 0, 0, 0, 0), std::nullopt}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.id); });
}  // namespace
