// The listing parser against a table of raw lines, one line at a time, as one whole listing,
// and with noise thrown in.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/FtpListParser.h"

// Readable failure output for gtest (found by argument-dependent lookup).
void PrintTo(const ListedEntry& entry, std::ostream* out)
{
    *out << "{\"" << entry.name << "\" " << (entry.isDirectory ? "dir" : "file") << " "
         << entry.size << " " << entry.time.year << "-" << entry.time.month << "-"
         << entry.time.day << " " << entry.time.hour << ":" << entry.time.minute << ":"
         << entry.time.second << "}";
}

namespace {

constexpr int kYear = 2025;  // the year a listing without one is dated in

struct LineCase {
    const char* id;
    std::string line;
    bool parses;
    ListedEntry expected;
};

ListedEntry File(std::string name, std::uint64_t size, ListedTime time)
{
    return {std::move(name), false, size, time};
}

ListedEntry Dir(std::string name, ListedTime time)
{
    return {std::move(name), true, 0, time};
}

ListedEntry Dir(std::string name, std::uint64_t size, ListedTime time)
{
    return {std::move(name), true, size, time};
}

const std::vector<LineCase>& Cases()
{
    static const std::vector<LineCase> cases = {
        // Unix ls -l, as pyftpdlib, vsftpd and others write it.
        {"unix_pyftpdlib_file", "-rw-r--r--   1 test     test         1234 Mar 05 14:07 file.txt",
         true, File("file.txt", 1234, {kYear, 3, 5, 14, 7, 0})},
        {"unix_year_form", "drwxr-xr-x   2 owner    group        4096 Dec 31  2019 folder", true,
         Dir("folder", 4096, {2019, 12, 31, 0, 0, 0})},
        {"unix_no_group", "-rw-r--r-- 1 owner 42 Jan  1 00:00 nogroup", true,
         File("nogroup", 42, {kYear, 1, 1, 0, 0, 0})},
        {"unix_numeric_ids", "-rw-r--r--    1 0        0               3 Dec 20 03:14 a.txt",
         true, File("a.txt", 3, {kYear, 12, 20, 3, 14, 0})},
        {"unix_symlink", "lrwxrwxrwx 1 u g 7 Feb 29  2020 link -> target", true,
         File("link", 7, {2020, 2, 29, 0, 0, 0})},
        {"unix_symlink_spaces", "lrwxrwxrwx 1 u g 7 Feb  2 10:00 my link -> some -> target",
         true, File("my link", 7, {kYear, 2, 2, 10, 0, 0})},
        {"unix_char_device", "crw-rw-rw- 1 root root 1,   3 Jan 10  2021 null", true,
         File("null", 0, {2021, 1, 10, 0, 0, 0})},
        {"unix_block_device", "brw-rw---- 1 root disk 8, 0 Jun  1 09:15 sda", true,
         File("sda", 0, {kYear, 6, 1, 9, 15, 0})},
        {"unix_fifo", "prw-r--r-- 1 u g 0 Jul  4 23:59 pipe", true,
         File("pipe", 0, {kYear, 7, 4, 23, 59, 0})},
        {"unix_leading_spaces", "-rw-r--r-- 1 u g 5 Jan  5 12:00   two leading", true,
         File("  two leading", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_trailing_spaces", "-rw-r--r-- 1 u g 5 Jan  5 12:00 trail  ", true,
         File("trail  ", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_inner_spaces", "-rw-r--r-- 1 u g 5 Jan  5 12:00 a  b   c", true,
         File("a  b   c", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_name_like_date", "-rw-r--r-- 1 u g 5 Jan  5 12:00 Feb 3 2020 x", true,
         File("Feb 3 2020 x", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_owner_like_month", "-rw-r--r-- 1 May g 5 Jan  5 12:00 owner", true,
         File("owner", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_over_4gb", "-rw-r--r-- 1 u g 5000000000 Oct 10  2024 huge.iso", true,
         File("huge.iso", 5000000000ULL, {2024, 10, 10, 0, 0, 0})},
        {"unix_acl_mark", "drwxr-xr-x+ 3 u g 4096 Apr  1  2022 acl", true,
         Dir("acl", 4096, {2022, 4, 1, 0, 0, 0})},
        {"unix_sjis_name", "-rw-r--r-- 1 u g 9 Nov 11 11:11 \x83\x5c\x95\x5c \x8a\xbf", true,
         File("\x83\x5c\x95\x5c \x8a\xbf", 9, {kYear, 11, 11, 11, 11, 0})},
        {"unix_dot", "drwxr-xr-x 2 u g 4096 Aug  8 08:08 .", true,
         Dir(".", 4096, {kYear, 8, 8, 8, 8, 0})},
        {"unix_dotdot", "drwxr-xr-x 9 u g 4096 Aug  8 08:08 ..", true,
         Dir("..", 4096, {kYear, 8, 8, 8, 8, 0})},
        {"unix_lower_month", "-rw-r--r-- 1 u g 1 sep  9 09:09 lower", true,
         File("lower", 1, {kYear, 9, 9, 9, 9, 0})},
        // DOS / IIS.
        {"dos_dir", "01-15-24  03:45PM       <DIR>          folder name", true,
         Dir("folder name", {2024, 1, 15, 15, 45, 0})},
        {"dos_file", "12-31-99  11:59AM                 1234 file.txt", true,
         File("file.txt", 1234, {1999, 12, 31, 11, 59, 0})},
        {"dos_midnight", "02-29-2024  12:05AM                   77 midnight.txt", true,
         File("midnight.txt", 77, {2024, 2, 29, 0, 5, 0})},
        {"dos_noon", "06-01-23  12:30PM                    5 noon", true,
         File("noon", 5, {2023, 6, 1, 12, 30, 0})},
        {"dos_24_hour", "06-01-2023  18:30       <DIR>          evening", true,
         Dir("evening", {2023, 6, 1, 18, 30, 0})},
        {"dos_leading_space", "06-01-23  01:00PM                    5  lead", true,
         File(" lead", 5, {2023, 6, 1, 13, 0, 0})},
        // Lines that are no entry.
        {"skip_total", "total 12", false, {}},
        {"skip_empty", "", false, {}},
        {"skip_text", "garbage that is no listing", false, {}},
        {"skip_no_name", "-rw-r--r-- 1 u g 5 Jan  5 12:00", false, {}},
        {"skip_no_name_but_space", "-rw-r--r-- 1 u g 5 Jan  5 12:00 ", false, {}},
        {"skip_bad_size", "-rw-r--r-- 1 u g x5 Jan  5 12:00 badsize", false, {}},
        {"skip_bad_month", "-rw-r--r-- 1 u g 5 Foo  5 12:00 badmonth", false, {}},
        {"skip_bad_day", "-rw-r--r-- 1 u g 5 Jan 32 12:00 badday", false, {}},
        {"skip_bad_hour", "-rw-r--r-- 1 u g 5 Jan  5 25:00 badhour", false, {}},
        {"skip_bad_permissions", "-rw-r--r-Q 1 u g 5 Jan  5 12:00 badperm", false, {}},
        {"skip_dos_bad_month", "13-01-24  03:45PM  5 badmonth", false, {}},
        {"skip_dos_bad_clock", "01-15-24  13:45PM  5 badclock", false, {}},
        {"skip_dos_no_name", "01-15-24  03:45PM       <DIR>   ", false, {}},
    };
    return cases;
}

class ListLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLineTest, ParsesAsTheTableSays)
{
    const LineCase& c = GetParam();
    ListedEntry entry;
    ASSERT_EQ(ParseListLine(c.line, kYear, entry), c.parses);
    if (c.parses) {
        EXPECT_EQ(entry, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ListLineTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.id);
                         });

std::string WholeListing()
{
    std::string listing;
    bool crlf = true;
    for (const LineCase& c : Cases()) {
        listing += c.line;
        listing += crlf ? "\r\n" : "\n";  // both line ends, as servers send either
        crlf = !crlf;
    }
    return listing;
}

TEST(ListingTest, WholeListingGivesEveryEntryInOrder)
{
    std::vector<ListedEntry> expected;
    for (const LineCase& c : Cases())
        if (c.parses)
            expected.push_back(c.expected);
    EXPECT_EQ(ParseListing(WholeListing(), kYear), expected);
}

TEST(ListingTest, LineEndsAreNotPartOfNames)
{
    const std::vector<ListedEntry> entries =
        ParseListing("-rw-r--r-- 1 u g 1 Sep  9 09:09 cr\r\n-rw-r--r-- 1 u g 1 Sep  9 09:09 lf\n",
                     kYear);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "cr");
    EXPECT_EQ(entries[1].name, "lf");
}

TEST(ListingTest, LastLineWithoutLineEndIsKept)
{
    const std::vector<ListedEntry> entries =
        ParseListing("total 1\r\n-rw-r--r-- 1 u g 1 Jan  5 12:00 last", kYear);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "last");
}

TEST(ListingTest, NoiseNeverCrashes)
{
    const std::string clean = WholeListing();
    const std::string noise = " \t\r\n\n\r";
    std::mt19937 random(2024);
    for (int round = 0; round < 2000; ++round) {
        std::string listing = clean;
        const int insertions = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < insertions; ++i) {
            const std::size_t pos = random() % (listing.size() + 1);
            listing.insert(pos, 1, noise[random() % noise.size()]);
        }
        if (round % 3 == 0)
            listing.resize(random() % (listing.size() + 1));  // cut anywhere
        ParseListing(listing, kYear);
    }
}

}  // namespace
