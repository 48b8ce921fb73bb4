// The MLSD parser against a table of raw lines as real servers send them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/FtpMlsdParser.h"

namespace {

// Checks ParseMlsdLine row by row and ParseMlsdListing on two short listings. A row holds the raw
// line, the kind expected for it and the expected fields of the entry; where the line gives no
// entry, those fields are fillers and are not compared. Two flags have the same value for all
// entry rows, so the test body asserts them and the table does not carry them.
struct MlsdCase {
    const char* id;
    std::string line;
    ListLineKind kind;
    std::string name;
    bool isDirectory;
    bool isLink;
    std::uint64_t size;
    ListedTime time;
};

using Kind = ListLineKind;

const std::vector<MlsdCase>& Cases()
{
    // The name starts after the first space, so ";  x; y " gives a name that keeps one leading
    // space, its semicolon and its trailing space. The modify fact has fourteen digits from year
    // to second: 20240315012345 is 2024-03-15 01:23:45. A fraction behind it is dropped, and
    // second 60 is stored as 59, which keeps the entry in its minute. A file row without type,
    // size or modify is unreadable.
    static const std::vector<MlsdCase> cases = {
        {"pyftpdlib_file", "type=file;size=1234;modify=20240315012345;perm=r; a b.txt", Kind::Entry, "a b.txt", false,
         false, 1234, {2024, 3, 15, 1, 23, 45}},
        {"pyftpdlib_dir", "type=dir;size=4096;modify=20011231235959;perm=el; folder", Kind::Entry, "folder", true,
         false, 4096, {2001, 12, 31, 23, 59, 59}},
        {"fraction_dropped", "modify=20240315012345.678;type=file;size=1; f", Kind::Entry, "f", false, false, 1,
         {2024, 3, 15, 1, 23, 45}},
        {"case_of_facts", "Type=File;Size=7;Modify=20240101000000; upper", Kind::Entry, "upper", false, false, 7,
         {2024, 1, 1, 0, 0, 0}},
        {"name_with_semicolon_and_spaces", "type=file;size=1;modify=20240101000000;  x; y ", Kind::Entry, " x; y ",
         false, false, 1, {2024, 1, 1, 0, 0, 0}},
        {"dot_file", "type=file;size=1;modify=20240101000000; .hidden", Kind::Entry, ".hidden", false, false, 1,
         {2024, 1, 1, 0, 0, 0}},
        {"sjis_name", "type=file;size=2;modify=20240101000000; \x83\x5c\x95\x5c", Kind::Entry, "\x83\x5c\x95\x5c",
         false, false, 2, {2024, 1, 1, 0, 0, 0}},
        {"symlink_slink", "type=OS.unix=slink:/etc/passwd;size=11;modify=20240101000000; link", Kind::Entry, "link",
         false, true, 11, {2024, 1, 1, 0, 0, 0}},
        {"symlink_symlink", "type=OS.unix=symlink;size=11;modify=20240101000000; link", Kind::Entry, "link", false,
         true, 11, {2024, 1, 1, 0, 0, 0}},
        {"device_as_file", "type=OS.unix=chr-1/3;size=0;modify=20240101000000; null", Kind::Entry, "null", false,
         false, 0, {2024, 1, 1, 0, 0, 0}},
        {"leap_second_kept_in_its_minute", "type=file;size=1;modify=20161231235960; leap", Kind::Entry, "leap", false,
         false, 1, {2016, 12, 31, 23, 59, 59}},
        {"cdir", "type=cdir;size=4096;modify=20240101000000; /home/u", Kind::NotAnEntry, "", false, false, 0, {}},
        {"pdir", "type=pdir;modify=20240101000000; ..", Kind::NotAnEntry, "", false, false, 0, {}},
        {"blank", "", Kind::NotAnEntry, "", false, false, 0, {}},
        {"no_facts_separator", "type=file;size=1;modify=20240101000000;name", Kind::Unreadable, "", false, false, 0, {}},
        {"no_type", "size=1;modify=20240101000000; f", Kind::Unreadable, "", false, false, 0, {}},
        {"unknown_type", "type=weird;size=1;modify=20240101000000; f", Kind::Unreadable, "", false, false, 0, {}},
        {"file_without_size", "type=file;modify=20240101000000; f", Kind::Unreadable, "", false, false, 0, {}},
        {"file_without_time", "type=file;size=1; f", Kind::Unreadable, "", false, false, 0, {}},
        {"bad_time_hour_25", "type=file;size=1;modify=20240101250000; f", Kind::Unreadable, "", false, false, 0, {}},
        {"bad_time_short", "type=file;size=1;modify=202401010000; f", Kind::Unreadable, "", false, false, 0, {}},
        {"bad_size", "type=file;size=-1;modify=20240101000000; f", Kind::Unreadable, "", false, false, 0, {}},
        {"no_name", "type=file;size=1;modify=20240101000000; ", Kind::Unreadable, "", false, false, 0, {}},
    };
    return cases;
}

class MlsdLineTest : public testing::TestWithParam<MlsdCase> {};

TEST_P(MlsdLineTest, ParsesAsTheTableSays)
{
    const MlsdCase& c = GetParam();
    ListedEntry entry;
    // ASSERT, so that the fields of an entry are not compared after a wrong kind.
    ASSERT_EQ(ParseMlsdLine(c.line, entry), c.kind);
    if (c.kind != Kind::Entry) return;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.isDirectory, c.isDirectory);
    EXPECT_EQ(entry.isLink, c.isLink);
    EXPECT_EQ(entry.size, c.size);
    EXPECT_EQ(entry.time, c.time);
    // The modify fact gives the year and the seconds, so an entry read from it counts as exact and
    // its year as listed.
    EXPECT_TRUE(entry.exactTime);
    EXPECT_TRUE(entry.yearListed);
}

INSTANTIATE_TEST_SUITE_P(Lines, MlsdLineTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<MlsdCase>& info) { return std::string(info.param.id); });

// The listing form applies the line rules to CR LF text and, like the LIST parser, gives either
// the full set of entries or none.
TEST(MlsdListing, DropsTheFolderRowsAndFailsOnAnUnreadableLine)
{
    const ParsedListing good = ParseMlsdListing(
        "type=cdir;modify=20240101000000; .\r\ntype=file;size=1;modify=20240101000000; a\r\n"
        "type=dir;modify=20240101000000; b\r\n");
    EXPECT_FALSE(good.unreadableLine);
    // Three lines but two entries: the cdir row describes the listed folder itself. The dir row
    // for b has no size and is still accepted, whereas a file without one is refused.
    ASSERT_EQ(good.entries.size(), 2u);
    EXPECT_EQ(good.entries[0].name, "a");
    EXPECT_EQ(good.entries[1].name, "b");

    const ParsedListing bad =
        ParseMlsdListing("type=file;size=1;modify=20240101000000; a\r\ntype=file; broken\r\n");
    // Entry a was readable but is given up with the rest, so a partial listing cannot pass for a
    // full one.
    EXPECT_TRUE(bad.entries.empty());
    // Named without its CR LF, ready to be shown in a message.
    EXPECT_EQ(bad.unreadableLine, "type=file; broken");
}

}  // namespace
