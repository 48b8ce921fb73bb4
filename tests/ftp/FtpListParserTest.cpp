// The listing parser against a table of raw lines, one line at a time, as one whole listing,
// and with noise thrown in.
#include <deque>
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
         << entry.time.second << (entry.yearListed ? " year" : "") << (entry.exactTime ? " exact" : "")
         << (entry.isLink ? " link" : "") << "}";
}

namespace {

// Rows write kYear rather than the number, so "Dec 31 24:00" is expected in kYear + 1. Since 2025
// is no leap year, one row has an extra point: "Feb 29 12:00" without a year must still be read,
// as 29 February of kYear, while "Feb 29  2023", which lists its own year, is refused. With a leap
// year here that row would no longer show the difference.
constexpr int kYear = 2025;  // the year a listing without one is dated in

using Kind = ListLineKind;

// One row of a table: a raw line without its line end, and what the parser must make of it. The
// tests look at expected only when kind is Entry, so the other rows leave it as {}.
struct LineCase {
    // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
    // and must be unique within its table.
    const char* id;
    // Must hold no CR or LF, because the listing tests put line ends after it themselves. Being a
    // std::string also lets those tests join it to literals with +.
    std::string line;
    Kind kind;
    ListedEntry expected;
};

// A file or folder whose listing gave no year (the time-of-day forms): kYear stands in.
ListedEntry File(std::string name, std::uint64_t size, ListedTime time)
{
    // Filled by position: name, folder flag, size, time. yearListed stays as ListedEntry starts
    // it, and that is what sets this apart from FileY.
    return {std::move(name), false, size, time};
}

// The same, with the year taken from the listing.
ListedEntry FileY(std::string name, std::uint64_t size, ListedTime time)
{
    ListedEntry entry{std::move(name), false, size, time};
    entry.yearListed = true;
    return entry;
}

// A link is expected as a file whatever it points to, with the size the line shows and the name
// cut at the first " -> ": "my link -> some -> target" gives "my link". The year flag is a
// parameter because the link rows cover both forms of date.
ListedEntry Link(std::string name, std::uint64_t size, ListedTime time, bool yearListed)
{
    ListedEntry entry{std::move(name), false, size, time};
    entry.isLink = true;
    entry.yearListed = yearListed;
    return entry;
}

// Used for the "." and ".." rows, which the parser must hand over as ordinary folders instead of
// dropping them.
ListedEntry Dir(std::string name, std::uint64_t size, ListedTime time)
{
    return {std::move(name), true, size, time};
}

// The size is whatever the listing shows for the folder: 4096 in the usual Unix rows, 2 in the
// NetPresenz row, and 0 in the DOS rows, where <DIR> stands in place of a number.
ListedEntry DirY(std::string name, std::uint64_t size, ListedTime time)
{
    ListedEntry entry{std::move(name), true, size, time};
    entry.yearListed = true;
    return entry;
}

// A line that lists no date at all.
ListedEntry Undated(ListedEntry entry)
{
    // Wraps the result of another helper. The rows wrap FileY and DirY with an empty time, so
    // yearListed is expected to be true although the line shows no year. Only timeListed tells
    // that there was no date, so yearListed must not be taken as proof of one.
    entry.timeListed = false;
    return entry;
}

// Japanese, Chinese and Korean date marks.
#define SJ_MONTH "\x8C\x8E"
// Macros rather than constants, so that the compiler joins them with the literals beside them into
// one string. Keeping each mark in its own literal also matters: a \x escape takes in every hex
// digit that follows, so the "4" after U8_YEAR in the Chinese row would become part of the escape
// if both were written in one literal.
#define SJ_DAY "\x93\xFA"
#define SJ_YEAR "\x94\x4E"
// The Japanese UTF-8 rows and the Chinese row share these three marks; the Korean row has its own
// set below.
#define U8_MONTH "\xE6\x9C\x88"
#define U8_DAY "\xE6\x97\xA5"
#define U8_YEAR "\xE5\xB9\xB4"
#define KO_YEAR "\xEB\x85\x84"
#define KO_MONTH "\xEC\x9B\x94"
#define KO_DAY "\xEC\x9D\xBC"

// The main table, used by four tests: line by line, joined into one listing by WholeListing, as
// the expected entries of that listing, and as the bad lines that must fail one. A new row
// therefore joins the listing tests too, and has to hold there with other lines before and after
// it. Being a static inside a function, the table is built on the first call, whichever user comes
// first, and the returned reference stays valid for the tests.
const std::vector<LineCase>& Cases()
{
    // Some values are worked out, not copied from the line. "1.5k" is 1.5 * 1024 = 1536 and "12M"
    // is 12 * 1024 * 1024. Device lines show two numbers where the size would be, so their size is
    // 0, as it is for the DOS size "-1". Two-digit years split by century: 24 gives 2024, 99 gives
    // 1999. Numeric dates that end in the year are read by the kind of line: "18-04-2003" on a
    // Unix line has the day first, "06-01-23" on a DOS line is 1 June. On the 12-hour clock
    // 12:05AM is 0:05 and 12:30PM stays 12:30.
    static const std::vector<LineCase> cases = {
        // Unix ls -l, as pyftpdlib, vsftpd and others write it.
        {"unix_pyftpdlib_file", "-rw-r--r--   1 test     test         1234 Mar 05 14:07 file.txt",
         Kind::Entry, File("file.txt", 1234, {kYear, 3, 5, 14, 7, 0})},
        {"unix_year_form", "drwxr-xr-x   2 owner    group        4096 Dec 31  2019 folder", Kind::Entry,
         DirY("folder", 4096, {2019, 12, 31, 0, 0, 0})},
        {"unix_no_group", "-rw-r--r-- 1 owner 42 Jan  1 00:00 nogroup", Kind::Entry,
         File("nogroup", 42, {kYear, 1, 1, 0, 0, 0})},
        {"unix_numeric_ids", "-rw-r--r--    1 0        0               3 Dec 20 03:14 a.txt",
         Kind::Entry, File("a.txt", 3, {kYear, 12, 20, 3, 14, 0})},
        {"unix_symlink", "lrwxrwxrwx 1 u g 7 Feb 29  2020 link -> target", Kind::Entry,
         Link("link", 7, {2020, 2, 29, 0, 0, 0}, true)},
        {"unix_symlink_spaces", "lrwxrwxrwx 1 u g 7 Feb  2 10:00 my link -> some -> target",
         Kind::Entry, Link("my link", 7, {kYear, 2, 2, 10, 0, 0}, false)},
        {"unix_char_device", "crw-rw-rw- 1 root root 1,   3 Jan 10  2021 null", Kind::Entry,
         FileY("null", 0, {2021, 1, 10, 0, 0, 0})},
        {"unix_device_major_minor_glued", "crw-rw-rw- 1 root tty 5,1 Jan 10 10:10 console", Kind::Entry,
         File("console", 0, {kYear, 1, 10, 10, 10, 0})},
        {"unix_block_device", "brw-rw---- 1 root disk 8, 0 Jun  1 09:15 sda", Kind::Entry,
         File("sda", 0, {kYear, 6, 1, 9, 15, 0})},
        {"unix_fifo", "prw-r--r-- 1 u g 0 Jul  4 23:59 pipe", Kind::Entry,
         File("pipe", 0, {kYear, 7, 4, 23, 59, 0})},
        {"unix_leading_spaces", "-rw-r--r-- 1 u g 5 Jan  5 12:00   two leading", Kind::Entry,
         File("  two leading", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_trailing_spaces", "-rw-r--r-- 1 u g 5 Jan  5 12:00 trail  ", Kind::Entry,
         File("trail  ", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_inner_spaces", "-rw-r--r-- 1 u g 5 Jan  5 12:00 a  b   c", Kind::Entry,
         File("a  b   c", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_name_like_date", "-rw-r--r-- 1 u g 5 Jan  5 12:00 Feb 3 2020 x", Kind::Entry,
         File("Feb 3 2020 x", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_owner_like_month", "-rw-r--r-- 1 May g 5 Jan  5 12:00 owner", Kind::Entry,
         File("owner", 5, {kYear, 1, 5, 12, 0, 0})},
        {"unix_numeric_owner_like_date", "-rw-r--r-- 1 12 5 1234 Jan  5 12:00 ids", Kind::Entry,
         File("ids", 1234, {kYear, 1, 5, 12, 0, 0})},
        {"unix_over_4gb", "-rw-r--r-- 1 u g 5000000000 Oct 10  2024 huge.iso", Kind::Entry,
         FileY("huge.iso", 5000000000ULL, {2024, 10, 10, 0, 0, 0})},
        {"unix_acl_mark", "drwxr-xr-x+ 3 u g 4096 Apr  1  2022 acl", Kind::Entry,
         DirY("acl", 4096, {2022, 4, 1, 0, 0, 0})},
        {"unix_sjis_name", "-rw-r--r-- 1 u g 9 Nov 11 11:11 \x83\x5c\x95\x5c \x8a\xbf", Kind::Entry,
         File("\x83\x5c\x95\x5c \x8a\xbf", 9, {kYear, 11, 11, 11, 11, 0})},
        {"unix_dot", "drwxr-xr-x 2 u g 4096 Aug  8 08:08 .", Kind::Entry,
         Dir(".", 4096, {kYear, 8, 8, 8, 8, 0})},
        {"unix_dotdot", "drwxr-xr-x 9 u g 4096 Aug  8 08:08 ..", Kind::Entry,
         Dir("..", 4096, {kYear, 8, 8, 8, 8, 0})},
        {"unix_lower_month", "-rw-r--r-- 1 u g 1 sep  9 09:09 lower", Kind::Entry,
         File("lower", 1, {kYear, 9, 9, 9, 9, 0})},
        // The other Unix forms real servers send.
        {"unix_numeric_month", "-rw-r--r-- 1 u g 77 3 29 03:26 numeric", Kind::Entry,
         File("numeric", 77, {kYear, 3, 29, 3, 26, 0})},
        {"unix_numeric_month_year", "-rw-r--r-- 1 0 0 77 12 1 2004 numyear", Kind::Entry,
         FileY("numyear", 77, {2004, 12, 1, 0, 0, 0})},
        {"unix_iso_date_time", "-rw-r--r-- 1 u g 10 2003-04-18 10:00 iso", Kind::Entry,
         FileY("iso", 10, {2003, 4, 18, 10, 0, 0})},
        {"unix_iso_date_only", "-rw-r--r-- 1 u g 10 2003-04-18 iso day", Kind::Entry,
         FileY("iso day", 10, {2003, 4, 18, 0, 0, 0})},
        {"unix_month_day_year", "-rw-r--r-- 1 u g 10 04-18 2003 mdy", Kind::Entry,
         FileY("mdy", 10, {2003, 4, 18, 0, 0, 0})},
        {"unix_month_day_time", "-rw-r--r-- 1 u g 10 04-18 10:00 mdt", Kind::Entry,
         File("mdt", 10, {kYear, 4, 18, 10, 0, 0})},
        {"unix_slash_date", "-rw-r--r-- 1 u g 10 2003/04/18 10:00 slash", Kind::Entry,
         FileY("slash", 10, {2003, 4, 18, 10, 0, 0})},
        {"unix_day_month_year", "-rw-r--r-- 1 u g 10 18-04-2003 10:00 dmy", Kind::Entry,
         FileY("dmy", 10, {2003, 4, 18, 10, 0, 0})},
        {"unix_dotted_date", "-rw-r--r-- 1 u g 10 2003.04.18 dotted", Kind::Entry,
         FileY("dotted", 10, {2003, 4, 18, 0, 0, 0})},
        {"unix_day_mon_yy", "-rw-r--r-- 1 u g 10 18-Apr-03 10:00 dmonyy", Kind::Entry,
         FileY("dmonyy", 10, {2003, 4, 18, 10, 0, 0})},
        {"unix_day_before_month", "-rw-r--r-- 1 u g 10 18 Apr 10:00 daymonth", Kind::Entry,
         File("daymonth", 10, {kYear, 4, 18, 10, 0, 0})},
        {"unix_day_before_month_year", "-rw-r--r-- 1 u g 10 5 Jan 2019 dayyear", Kind::Entry,
         FileY("dayyear", 10, {2019, 1, 5, 0, 0, 0})},
        {"unix_german", "-rw-r--r-- 1 u g 10 5. M\xC3\xA4r 10:00 deutsch", Kind::Entry,
         File("deutsch", 10, {kYear, 3, 5, 10, 0, 0})},
        {"unix_german_latin1", "-rw-r--r-- 1 u g 10 Dez 24 2019 weihnacht", Kind::Entry,
         FileY("weihnacht", 10, {2019, 12, 24, 0, 0, 0})},
        {"unix_german_okt", "-rw-r--r-- 1 u g 10 Okt  3 10:00 okt", Kind::Entry,
         File("okt", 10, {kYear, 10, 3, 10, 0, 0})},
        {"unix_french", "-rw-r--r-- 1 u g 10 f\xC3\xA9vr.  2 10:00 francais", Kind::Entry,
         File("francais", 10, {kYear, 2, 2, 10, 0, 0})},
        {"unix_french_juil", "-rw-r--r-- 1 u g 10 14 juil. 2020 fete", Kind::Entry,
         FileY("fete", 10, {2020, 7, 14, 0, 0, 0})},
        {"unix_hungarian", "-rw-r--r-- 1 u g 10 szept 9 10:00 magyar", Kind::Entry,
         File("magyar", 10, {kYear, 9, 9, 10, 0, 0})},
        {"unix_hungarian_accent", "-rw-r--r-- 1 u g 10 m\xC3\xA1rc. 15 2021 marcius", Kind::Entry,
         FileY("marcius", 10, {2021, 3, 15, 0, 0, 0})},
        {"unix_spanish", "-rw-r--r-- 1 u g 10 ene 6 10:00 enero", Kind::Entry,
         File("enero", 10, {kYear, 1, 6, 10, 0, 0})},
        {"unix_japanese_cp932_year", "-rw-r--r-- 1 u g 10 4" SJ_MONTH " 18" SJ_DAY " 2003" SJ_YEAR " jp",
         Kind::Entry, FileY("jp", 10, {2003, 4, 18, 0, 0, 0})},
        {"unix_japanese_cp932_time", "-rw-r--r-- 1 u g 10 12" SJ_MONTH " 3" SJ_DAY " 10:00 jp",
         Kind::Entry, File("jp", 10, {kYear, 12, 3, 10, 0, 0})},
        {"unix_japanese_utf8_year", "-rw-r--r-- 1 u g 10 4" U8_MONTH " 18" U8_DAY " 2003" U8_YEAR " jp",
         Kind::Entry, FileY("jp", 10, {2003, 4, 18, 0, 0, 0})},
        {"unix_japanese_utf8_time", "-rw-r--r-- 1 u g 10 12" U8_MONTH " 3" U8_DAY " 10:00 jp",
         Kind::Entry, File("jp", 10, {kYear, 12, 3, 10, 0, 0})},
        {"unix_japanese_ls_bare_day", "-rw-r--r-- 1 u g 10 12" U8_MONTH "  3 10:00 jp",
         Kind::Entry, File("jp", 10, {kYear, 12, 3, 10, 0, 0})},
        {"unix_korean_year_first", "-rw-r--r-- 1 u g 10 2003" KO_YEAR " 4" KO_MONTH " 18" KO_DAY " ko",
         Kind::Entry, FileY("ko", 10, {2003, 4, 18, 0, 0, 0})},
        {"unix_chinese_year_first", "-rw-r--r-- 1 u g 10 2003" U8_YEAR "4" U8_MONTH "18" U8_DAY " 10:00 zh",
         Kind::Entry, FileY("zh", 10, {2003, 4, 18, 10, 0, 0})},
        {"unix_no_link_count", "-rw-r--r-- owner group 55 Jan  5 12:00 nolinks", Kind::Entry,
         File("nolinks", 55, {kYear, 1, 5, 12, 0, 0})},
        {"unix_size_glued_to_group", "-rw-r--r-- 1 owner staff123456 Jan  5 12:00 glued", Kind::Entry,
         File("glued", 123456, {kYear, 1, 5, 12, 0, 0})},
        {"unix_no_owner_or_group", "-rw-r--r-- 1 55 Jan  5 12:00 noowner", Kind::Entry,
         File("noowner", 55, {kYear, 1, 5, 12, 0, 0})},
        {"unix_size_k", "-rw-r--r-- 1 u g 1.5k Jan  5 12:00 kilo", Kind::Entry,
         File("kilo", 1536, {kYear, 1, 5, 12, 0, 0})},
        {"unix_size_m", "-rw-r--r-- 1 u g 12M Jan  5 12:00 mega", Kind::Entry,
         File("mega", 12u << 20, {kYear, 1, 5, 12, 0, 0})},
        // "24:00" is the next day's 00:00, across a month's end and a year's.
        {"unix_24_00", "-rw-r--r-- 1 u g 5 Jan  5 24:00 midnight", Kind::Entry,
         File("midnight", 5, {kYear, 1, 6, 0, 0, 0})},
        {"unix_24_00_new_year", "-rw-r--r-- 1 u g 5 Dec 31 24:00 newyear", Kind::Entry,
         File("newyear", 5, {kYear + 1, 1, 1, 0, 0, 0})},
        {"unix_24_00_leap_day", "-rw-r--r-- 1 u g 5 Feb 28  2024 24:00 leap", Kind::Entry,
         FileY("leap", 5, {2024, 2, 29, 0, 0, 0})},
        {"unix_24_00_end_of_february", "-rw-r--r-- 1 u g 5 Feb 28  2023 24:00 march", Kind::Entry,
         FileY("march", 5, {2023, 3, 1, 0, 0, 0})},
        {"dos_24_00_end_of_year", "12-31-2023  24:00                    5 silvester", Kind::Entry,
         FileY("silvester", 5, {2024, 1, 1, 0, 0, 0})},
        {"unix_year_and_time", "-rw-r--r-- 1 u g 5 Jan  5 2019 12:00 both", Kind::Entry,
         FileY("both", 5, {2019, 1, 5, 12, 0, 0})},
        {"unix_time_seconds_and_year", "-rw-r--r-- 1 u g 5 Jan  5 12:00:07 2019 bsd", Kind::Entry,
         FileY("bsd", 5, {2019, 1, 5, 12, 0, 7})},
        {"unix_year_time_form_name_number", "-rw-r--r-- 1 u g 5 Jan  5 12:00 2019 report", Kind::Entry,
         File("2019 report", 5, {kYear, 1, 5, 12, 0, 0})},
        {"netpresenz_file", "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", Kind::Entry,
         FileY("MegaPhone.sit", 1392298, {1995, 11, 22, 0, 0, 0})},
        {"netpresenz_folder", "drwxrwxr-x               folder        2 May 10  1996 network", Kind::Entry,
         DirY("network", 2, {1996, 5, 10, 0, 0, 0})},
        {"unix_no_date", "-rw-r--r-- 1 owner group 1234 my file.txt", Kind::Entry,
         Undated(FileY("my file.txt", 1234, {}))},
        {"unix_no_date_folder", "drwxr-xr-x 2 owner group 4096 folder", Kind::Entry,
         Undated(DirY("folder", 4096, {}))},
        // DOS / IIS.
        {"dos_dir", "01-15-24  03:45PM       <DIR>          folder name", Kind::Entry,
         DirY("folder name", 0, {2024, 1, 15, 15, 45, 0})},
        {"dos_file", "12-31-99  11:59AM                 1234 file.txt", Kind::Entry,
         FileY("file.txt", 1234, {1999, 12, 31, 11, 59, 0})},
        {"dos_year_kept", "05-05-19  03:45PM                 1234 old.txt", Kind::Entry,
         FileY("old.txt", 1234, {2019, 5, 5, 15, 45, 0})},
        {"dos_midnight", "02-29-2024  12:05AM                   77 midnight.txt", Kind::Entry,
         FileY("midnight.txt", 77, {2024, 2, 29, 0, 5, 0})},
        {"dos_noon", "06-01-23  12:30PM                    5 noon", Kind::Entry,
         FileY("noon", 5, {2023, 6, 1, 12, 30, 0})},
        {"dos_24_hour", "06-01-2023  18:30       <DIR>          evening", Kind::Entry,
         DirY("evening", 0, {2023, 6, 1, 18, 30, 0})},
        {"dos_year_first", "2023-06-01  18:30                 9 isofirst", Kind::Entry,
         FileY("isofirst", 9, {2023, 6, 1, 18, 30, 0})},
        {"dos_leading_space", "06-01-23  01:00PM                    5  lead", Kind::Entry,
         FileY(" lead", 5, {2023, 6, 1, 13, 0, 0})},
        {"dos_thousands", "06-01-23  01:00PM            1,234,567 thousands", Kind::Entry,
         FileY("thousands", 1234567, {2023, 6, 1, 13, 0, 0})},
        {"dos_size_unknown", "06-01-23  01:00PM                   -1 unknown", Kind::Entry,
         FileY("unknown", 0, {2023, 6, 1, 13, 0, 0})},
        // Lines that are known to carry no entry.
        {"none_total", "total 12", Kind::NotAnEntry, {}},
        {"none_total_k", "total 1.2k", Kind::Unreadable, {}},
        {"none_total_german", "insgesamt 8", Kind::NotAnEntry, {}},
        {"none_total_japanese", "\xE5\x90\x88\xE8\xA8\x88 8", Kind::NotAnEntry, {}},
        {"none_empty", "", Kind::NotAnEntry, {}},
        {"none_blank", "   \t", Kind::NotAnEntry, {}},
        {"none_recursive_heading", "./sub dir:", Kind::NotAnEntry, {}},
        // Lines that are neither: each fails its listing.
        {"bad_text", "garbage that is no listing", Kind::Unreadable, {}},
        {"bad_no_name", "-rw-r--r-- 1 u g 5 Jan  5 12:00", Kind::Unreadable, {}},
        {"bad_no_name_but_space", "-rw-r--r-- 1 u g 5 Jan  5 12:00 ", Kind::Unreadable, {}},
        {"bad_size", "-rw-r--r-- 1 u g x5y Jan  5 12:00 badsize", Kind::Unreadable, {}},
        {"bad_month", "-rw-r--r-- 1 u g 5 Foo  5 12:00 badmonth", Kind::Unreadable, {}},
        {"bad_day", "-rw-r--r-- 1 u g 5 Jan 32 12:00 badday", Kind::Unreadable, {}},
        {"bad_hour_25", "-rw-r--r-- 1 u g 5 Jan  5 25:00 badhour", Kind::Unreadable, {}},
        {"bad_hour_negative", "-rw-r--r-- 1 u g 5 Jan  5 -3:59 negative", Kind::Unreadable, {}},
        {"bad_24_30", "-rw-r--r-- 1 u g 5 Jan  5 24:30 late", Kind::Unreadable, {}},
        {"bad_minute_60", "-rw-r--r-- 1 u g 5 Jan  5 12:60 minute", Kind::Unreadable, {}},
        {"bad_april_31", "-rw-r--r-- 1 u g 5 Apr 31 12:00 april", Kind::Unreadable, {}},
        {"bad_february_29_2023", "-rw-r--r-- 1 u g 5 Feb 29  2023 leap", Kind::Unreadable, {}},
        {"bad_dos_february_30", "02-30-24  03:45PM  5 feb", Kind::Unreadable, {}},
        {"unix_february_29_no_year", "-rw-r--r-- 1 u g 5 Feb 29 12:00 leapday", Kind::Entry,
         File("leapday", 5, {kYear, 2, 29, 12, 0, 0})},
        {"bad_permissions", "-rw-r--r-Q 1 u g 5 Jan  5 12:00 badperm", Kind::Unreadable, {}},
        {"bad_dos_month", "13-01-24  03:45PM  5 badmonth", Kind::Unreadable, {}},
        {"bad_dos_clock", "01-15-24  13:45PM  5 badclock", Kind::Unreadable, {}},
        {"bad_dos_hour_25", "01-15-24  25:45  5 badclock", Kind::Unreadable, {}},
        {"bad_dos_no_name", "01-15-24  03:45PM       <DIR>   ", Kind::Unreadable, {}},
        {"bad_dos_thousands", "06-01-23  01:00PM  12,34 commas", Kind::Unreadable, {}},
        {"bad_error_text", "ls: cannot open directory .: Permission denied", Kind::Unreadable, {}},
    };
    // Many refused rows sit just beyond an accepted one, so loosening a rule tends to break a
    // pair. "24:00" rolls over to the next day but "24:30" is refused; "1,234,567" is a size but
    // "12,34" is not; "total 12" is skipped but "total 1.2k" is unreadable; "18:30" is a good DOS
    // time but "13:45PM" mixes both clocks. NotAnEntry and Unreadable must stay apart, because the
    // first is passed over while the second fails the whole listing.
    return cases;
}

// Needs no members: it only ties the row type to the suite, so that both tables below can run
// through the same test body.
class ListLineTest : public ::testing::TestWithParam<LineCase> {};

// Runs once per row of each table and calls ParseListLine directly, so line ends and the splitting
// of text into lines play no part here.
TEST_P(ListLineTest, ParsesAsTheTableSays)
{
    const LineCase& c = GetParam();
    ListedEntry entry;
    // ASSERT rather than EXPECT: with the wrong kind the test stops here, as comparing the entry
    // would then only add a misleading second failure.
    ASSERT_EQ(ParseListLine(c.line, kYear, entry), c.kind);
    // For the other two kinds nothing is required of entry, so the parser may leave it half filled
    // when it refuses a line.
    if (c.kind == Kind::Entry) {
        EXPECT_EQ(entry, c.expected);
    }
}

// The last argument names each run after its row, as in
// Lines/ListLineTest.ParsesAsTheTableSays/unix_dot, so a failure shows the row and a filter can
// pick it. Without it the runs would be numbered, and the numbers would shift with each inserted
// row.
INSTANTIATE_TEST_SUITE_P(Lines, ListLineTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.id);
                         });

// Lines from listings met in the field (other FTP projects' parser test files, and live
// servers: a Polish and a German ls, cygwin under a Windows domain, VShell, IIS), each with
// what it must give. Where a line cannot be read for sure it must be refused: a wrong name or
// size makes a restore delete a local file or a backup skip an edit.
const std::vector<LineCase>& CorpusCases()
{
    // These rows run only line by line; WholeListing and the listing tests take theirs from
    // Cases(). The row with a date in its name shows why an unknown month must be refused and not
    // searched past: the first date the parser could read is "Jan  5 2020", and the number before
    // it is 2003, so the line would come out as a file "x" of 2003 bytes.
    static const std::vector<LineCase> cases = {
        // A month name in a language not read here, in each form of the date.
        {"unknown_month_year_form", "-rw-r--r--   1 user     group        1024 lut 29  2003 report.txt",
         Kind::Unreadable, {}},
        {"unknown_month_time_form", "-rw-r--r--   1 user     group        1024 lut 29 12:00 report.txt",
         Kind::Unreadable, {}},
        {"unknown_month_day_first", "-rw-r--r--   1 user     group        1024 29 lut  2003 report.txt",
         Kind::Unreadable, {}},
        {"unknown_month_nonsense", "-rw-r--r--   1 owner    group         641 Foo 01 2007 README",
         Kind::Unreadable, {}},
        {"unknown_month_date_in_name", "-rw-r--r--   1 user     group           5 lut 29  2003 Jan  5 2020 x",
         Kind::Unreadable, {}},
        // Owner and group with blanks, as cygwin shows Windows accounts: once read as size 1
        // (the link count) and a name of everything after it.
        {"cygwin_group_with_blanks",
         "-rw-r--r--   1 Mary Ann Smith    Domain Users of the Tokyo Head Office     4821 Jul 14 09:30 notes.txt",
         Kind::Entry, File("notes.txt", 4821, {kYear, 7, 14, 9, 30, 0})},
        {"cygwin_group_domain_users", "-rwxr-x---+  1 Administrator  Domain Users  52 Nov  3  2019 setup.log",
         Kind::Entry, FileY("setup.log", 52, {2019, 11, 3, 0, 0, 0})},
        // Numbers joined by a colon are no group glued to a size (once read as size 26).
        {"colon_joined_ids", "-rw-r--r--    1 ftp      119:26 Aug 18  2010 lastlog", Kind::Unreadable, {}},
        {"colon_joined_ids_time", "-rw-r--r--    1 119:26 Aug 18 10:00 lastlog", Kind::Unreadable, {}},
        // IIS with an unknown size and its columns out of line (once read as the name "  NT").
        {"dos_unknown_size_misaligned", "10-19-98  05:15PM                   -1   NT", Kind::Unreadable, {}},
        {"dos_unknown_size", "10-19-98  05:15PM                   -1 pagefile.sys", Kind::Entry,
         FileY("pagefile.sys", 0, {1998, 10, 19, 17, 15, 0})},
        // VShell: a comma after the day, the year and the time.
        {"vshell_year_and_time", "-rwxr-xr-x   1 user     group       10234 Oct 08, 2002 09:47 vshell.txt",
         Kind::Entry, FileY("vshell.txt", 10234, {2002, 10, 8, 9, 47, 0})},
        {"vshell_folder", "drwxr-xr-x   1 user     group           0 Jan 21, 2003 17:05 Projects 2003",
         Kind::Entry, DirY("Projects 2003", 0, {2003, 1, 21, 17, 5, 0})},
        // German ls with a long month name and a comma after it.
        {"german_long_month_comma", "-rw-r--r--   1 benutzer gruppe       2048 26. Juli, 20:10 bericht.txt",
         Kind::Entry, File("bericht.txt", 2048, {kYear, 7, 26, 20, 10, 0})},
        {"german_long_month_comma_year", "-rw-r--r--   1 benutzer gruppe       2048 3. M\xC3\xA4rz, 2021 alt.txt",
         Kind::Entry, FileY("alt.txt", 2048, {2021, 3, 3, 0, 0, 0})},
    };
    // Several rows here limit what the main table allows. "staff123456" there is a group glued to
    // a size, but "119:26" here must not give size 26. Two blanks after a known DOS size keep one
    // as part of the name " lead", but after "-1" only the row with a single blank is accepted,
    // and the one with three is refused.
    return cases;
}

// A second set of rows for the same test body. The prefix Corpus keeps its names apart from those
// under Lines, so an id has to be unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Corpus, ListLineTest, ::testing::ValuesIn(CorpusCases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.id);
                         });

// Every line of the table that is an entry or none, with both line ends, as servers send
// either.
std::string WholeListing()
{
    // NotAnEntry rows are joined in as well, so empty lines, totals and a folder heading end up
    // between entries and have to be passed over without disturbing their neighbours.
    std::string listing;
    bool crlf = true;
    for (const LineCase& c : Cases()) {
        // One unreadable line would fail the whole listing. The jump also passes over the flip of
        // crlf below, so the line ends alternate strictly among the lines that are added. Adding
        // or removing a row swaps the line ends of those after it.
        if (c.kind == Kind::Unreadable)
            continue;
        listing += c.line;
        listing += crlf ? "\r\n" : "\n";
        crlf = !crlf;
    }
    return listing;
}

// Catches what single lines cannot: entries lost, doubled or reordered, or something of one line
// carried over into the next.
TEST(ListingTest, WholeListingGivesEveryEntryInOrder)
{
    // A deque because == needs the same container type as ParsedListing::entries.
    std::deque<ListedEntry> expected;
    for (const LineCase& c : Cases())
        if (c.kind == Kind::Entry)
            expected.push_back(c.expected);
    const ParsedListing parsed = ParseListing(WholeListing(), kYear);
    // Checked apart from the entries, so that a refused line shows up as such and not merely as a
    // missing list.
    EXPECT_FALSE(parsed.unreadableLine);
    EXPECT_EQ(parsed.entries, expected);
}

// Each unreadable row is set between two good lines. The entry already read before it must be
// given up too, so a caller gets either the full listing or none of it, never a part that looks
// complete.
TEST(ListingTest, AnUnreadableLineFailsTheWholeListingAndIsNamed)
{
    for (const LineCase& c : Cases()) {
        if (c.kind != Kind::Unreadable)
            continue;
        const ParsedListing parsed = ParseListing(
            "-rw-r--r-- 1 u g 1 Sep  9 09:09 before\r\n" + c.line + "\r\n-rw-r--r-- 1 u g 1 Sep  9 09:09 after\r\n",
            kYear);
        EXPECT_TRUE(parsed.entries.empty()) << c.id;
        // The line must come back exactly as sent, less its CR LF. Some rows end in blanks, such
        // as the one with a time but no name, so trimming the reported line would fail here.
        EXPECT_EQ(parsed.unreadableLine, c.line) << c.id;
    }
}

// The same entry once with CR LF and once with LF alone. If only the LF were cut off, the first
// name would be "cr\r".
TEST(ListingTest, LineEndsAreNotPartOfNames)
{
    const ParsedListing parsed =
        ParseListing("-rw-r--r-- 1 u g 1 Sep  9 09:09 cr\r\n-rw-r--r-- 1 u g 1 Sep  9 09:09 lf\n",
                     kYear);
    // ASSERT, because the lines below index the entries and would read past the end if one were
    // missing.
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].name, "cr");
    EXPECT_EQ(parsed.entries[1].name, "lf");
}

TEST(ListingTest, LastLineWithoutLineEndIsKept)
{
    // The text stops right after the name, so what follows the last line end must still be parsed.
    // The total line gives no entry, which is why one is expected and not two.
    const ParsedListing parsed = ParseListing("total 1\r\n-rw-r--r-- 1 u g 1 Jan  5 12:00 last", kYear);
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(parsed.entries[0].name, "last");
}

// A line of up to 4096 bytes (its CR LF aside) is read, whole or in pieces; a longer one stops
// the reading, ended or not, and no entry is handed over.
TEST(ListingTest, ALineLongerThanTheBoundStopsTheReading)
{
    // The line reader takes a function of a line and an entry, so this fixes the year that
    // ParseListLine also needs.
    const auto parseLine = [](std::string_view line, ListedEntry& entry) { return ParseListLine(line, kYear, entry); };
    const std::string head = "-rw-r--r-- 1 u g 1 Jan  5 12:00 ";
    // Fills the name with "n" until the line is exactly kMaxLineLength bytes. The head is 32
    // bytes, so at 4096 the name is 4064 long. Round brackets are needed around the count and the
    // character: with braces they would be taken as a list of two characters.
    const std::string longest = head + std::string(FtpListingLines::kMaxLineLength - head.size(), 'n');
    // Pieces of 7 bytes spread a long line over hundreds of Add calls, so its length has to be
    // counted across them. 100000 is more than any of these listings holds, so the whole text
    // arrives in one call.
    for (const std::size_t pieceSize : {std::size_t{7}, std::size_t{100000}}) {
        SCOPED_TRACE(pieceSize);
        const auto read = [&](const std::string& listing) {
            FtpListingLines lines(parseLine);
            for (std::size_t at = 0; at < listing.size(); at += pieceSize)
                lines.Add(std::string_view(listing).substr(at, pieceSize));
            // Asked before Finish, so an overlong line must be noticed from the pieces alone. It
            // is kept in a variable because the order in which the arguments of std::pair are
            // worked out is not fixed.
            const bool tooLong = lines.LineTooLong();
            return std::pair(tooLong, lines.Finish().entries.size());
        };
        // Exactly at the bound: the line is read, and its CR LF does not count towards the length.
        EXPECT_EQ(read("total 1\r\n" + longest + "\r\n"), std::pair(false, std::size_t{1}));
        // One byte over in the first line. The second line would be fine alone, but must not be
        // read any more.
        EXPECT_EQ(read(longest + "n\r\n" + longest + "\r\n"), std::pair(true, std::size_t{0}));
        // The first line is at the bound and good, yet its entry is withheld once the second runs
        // over. That line has no end, so the reader must not wait for one before it measures the
        // length.
        EXPECT_EQ(read(longest + "\r\n" + longest + "nn"), std::pair(true, std::size_t{0})) << "the last line, unended";
    }
}

// A listing arrives in pieces cut anywhere, a CR LF or a double-byte name split between two
// of them: read piece by piece it gives what the whole text gives.
TEST(ListingTest, PiecesCutAnywhereReadAsTheWhole)
{
    const auto parseLine = [](std::string_view line, ListedEntry& entry) { return ParseListLine(line, kYear, entry); };
    // Three shapes of text: the large good listing; one with a two-byte character as a name and a
    // last line without an end; and one with an unreadable line in the middle, where pieces and
    // whole must both give no entries and report the same line.
    const std::string listings[] = {
        WholeListing(),
        "total 1\r\n-rw-r--r-- 1 u g 1 Jan  5 12:00 \x83\x5C\r\n-rw-r--r-- 1 u g 2 Jan  5 12:00 last",
        "-rw-r--r-- 1 u g 1 Sep  9 09:09 before\r\nnot a listing line\r\n-rw-r--r-- 1 u g 1 Sep  9 09:09 after\r\n",
    };
    for (const std::string& listing : listings) {
        // The yardstick is the parser's own reading of the whole text. This test shows only that
        // both ways agree; that the result is right is left to the tests above.
        const ParsedListing whole = ParseListing(listing, kYear);
        // Step 1 puts a break between all neighbouring bytes, so no line, CR LF or character
        // arrives in one piece. The larger steps mix whole and broken lines.
        for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
            // A fresh reader each time, since it carries the unfinished line and the entries from
            // one Add to the next.
            FtpListingLines lines(parseLine);
            for (std::size_t at = 0; at < listing.size(); at += step)
                lines.Add(std::string_view(listing).substr(at, step));
            const ParsedListing pieces = lines.Finish();
            EXPECT_EQ(pieces.entries, whole.entries) << "pieces of " << step;
            EXPECT_EQ(pieces.unreadableLine, whole.unreadableLine) << "pieces of " << step;
        }
        // Tries each single cut, both ends included: at 0 the first piece is empty and at size()
        // the second is, so an empty Add must change nothing. Every cut reads the full listing
        // again, so the work grows with the square of its length; keep that in mind when adding
        // long rows.
        for (std::size_t cut = 0; cut <= listing.size(); ++cut) {
            FtpListingLines lines(parseLine);
            lines.Add(std::string_view(listing).substr(0, cut));
            lines.Add(std::string_view(listing).substr(cut));
            EXPECT_EQ(lines.Finish().entries, whole.entries) << "cut at " << cut;
        }
    }
}

// Expects nothing of the result, since a stray blank or line end may rightly turn a good line into
// an unreadable one. A round passes if ParseListing returns at all, without crashing or throwing.
TEST(ListingTest, NoiseNeverCrashes)
{
    const std::string clean = WholeListing();
    // Only blanks and line ends, the characters that part columns and lines. CR and LF are in
    // twice, so each is drawn twice as often as the space or the tab.
    const std::string noise = " \t\r\n\n\r";
    // A fixed seed makes a failure repeatable. The standard lays down the numbers mt19937 yields,
    // and taking them with % instead of a library distribution keeps the draws the same across
    // standard libraries.
    std::mt19937 random(2024);
    for (int round = 0; round < 2000; ++round) {
        std::string listing = clean;
        // Between 1 and 40 characters, so no round runs on the unchanged listing.
        const int insertions = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < insertions; ++i) {
            // The + 1 allows the position after the last character. The size is read anew each
            // time because the listing grows with every insertion.
            const std::size_t pos = random() % (listing.size() + 1);
            listing.insert(pos, 1, noise[random() % noise.size()]);
        }
        // Every third round also cuts the text at a random length, from nothing to all of it, so
        // it may end inside a line, a column or a CR LF.
        if (round % 3 == 0)
            listing.resize(random() % (listing.size() + 1));  // cut anywhere
        ParseListing(listing, kYear);
    }
}

}  // namespace
