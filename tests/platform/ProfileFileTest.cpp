/*
 * Checks how ProfileFile reads INI-style text and writes it back, mostly through tables whose rows
 * give a file's text and the expected outcome. Reads go through the fixture's Load, which puts the
 * text on disk and opens it. Writes change the profile in memory, and after Save the whole file is
 * compared byte for byte, so a lost comment or changed line break fails too. The remaining tests
 * look at the disk: modes, failed saves, leftover temporaries and symbolic links. Each test has
 * its own temporary folder, so a plain listing of it shows whether a save left anything behind.
 */
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

// Gives bare names, one level deep; directory_iterator leaves out "." and "..". Its order is
// unspecified, so comparing the result with a fixed vector works only for folders of at most one
// entry.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// Follows links, so for a linked profile this is the mode of the target. The mask drops the file
// type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
unsigned Mode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ProfileFileTest : public testing::Test {
protected:
    ProfileFile Load(const std::string& text)
    {
        // Written before the profile is made, so that the text is there when the profile reads its
        // file.
        WriteFile(path, text);
        return ProfileFile(path);
    }

    // Must stay ahead of path: members are initialised in the order of declaration, and path is
    // built from folder.
    TempDir folder;
    std::string path = folder / "Marovinde.INI";
};

// The text and the expected value are std::string because some rows hold a NUL byte. Such a
// literal needs the s suffix, or it would end at the NUL.
struct ReadCase {
    const char* id;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;  // read with the default "dflt"
};

// Section and key names ignore case, and the first match wins, even when the section is spread
// over several headers. Blanks are trimmed first, then one pair of quotes is removed: from `  " a
// "  ` the trim leaves `" a "`, and the result is ` a ` with its inner blanks. A quote at one end
// only is part of the value. A header without its closing bracket opens no section, so Name after
// "[broken" still belongs to Server. A value with a NUL or invalid UTF-8 reads as the default,
// while such bytes elsewhere do no harm.
const ReadCase kStringReads[] = {
    {"plain", "[Server]\nName=ftp.example.jp\n", "Server", "Name", "ftp.example.jp"},
    {"section_and_key_case", "[sErVeR]\nnAmE=x\n", "Server", "Name", "x"},
    {"trimmed", "  [ Server ]  \n  Name  =  a b  \t\n", "Server", "Name", "a b"},
    {"crlf_lines", "[Server]\r\nName=x\r\nUser=y\r\n", "Server", "Name", "x"},
    {"no_final_newline", "[Server]\nName=x", "Server", "Name", "x"},
    {"empty_value", "[Server]\nName=\n", "Server", "Name", ""},
    {"equals_in_value", "[Server]\nName=a=b\n", "Server", "Name", "a=b"},
    {"utf8_value", "[Folder0]\nLocal=/home/u/写真\n", "Folder0", "Local", "/home/u/写真"},
    {"missing_file_section", "[Other]\nName=x\n", "Server", "Name", "dflt"},
    {"missing_key", "[Server]\nUser=x\n", "Server", "Name", "dflt"},
    {"key_of_next_section", "[Server]\n[Folder0]\nName=x\n", "Server", "Name", "dflt"},
    {"key_before_any_section", "Name=x\n[Server]\n", "Server", "Name", "dflt"},
    {"duplicate_key_first_wins", "[Server]\nName=first\nName=second\n", "Server", "Name", "first"},
    {"repeated_section_first_key_wins", "[Server]\nUser=u\n[Folder0]\n[server]\nName=late\n", "Server", "Name", "late"},
    {"garbage_lines_passed_over", "garbage\n[Server]\n\x01\x02 junk\n[broken\nName=x\n", "Server", "Name", "x"},
    {"comment_is_not_a_key", "[Server]\n;Name=commented\n", "Server", "Name", "dflt"},
    {"non_utf8_value_reads_default", "[Server]\nName=\x83\x5C\x82\xA0\n", "Server", "Name", "dflt"},
    {"nul_in_value_reads_default", "[Server]\nName=a\0b\n"s, "Server", "Name", "dflt"},
    {"non_utf8_elsewhere_harmless", "\xFF\xFE\n[Server]\nName=x\nUser=\xFF\n", "Server", "Name", "x"},
    {"quotes_removed", "[Folder0]\nLocal=\"/home/bob/docs\"\n", "Folder0", "Local", "/home/bob/docs"},
    {"blanks_inside_quotes_kept", "[Folder0]\nLocal=\"photos \"\n", "Folder0", "Local", "photos "},
    {"blanks_outside_quotes_trimmed", "[Server]\nName=  \" a \"  \n", "Server", "Name", " a "},
    {"one_pair_of_quotes_only", "[Server]\nName=\"\"x\"\"\n", "Server", "Name", "\"x\""},
    {"quote_at_one_end_stays", "[Server]\nName=\"x\n", "Server", "Name", "\"x"},
    {"lone_quote_stays", "[Server]\nName=\"\n", "Server", "Name", "\""},
    {"empty_quotes", "[Server]\nName=\"\"\n", "Server", "Name", ""},
};

class StringRead : public ProfileFileTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(StringRead, ReadsAsThePrivateProfileFunctions)
{
    const ReadCase& c = GetParam();
    // The default differs from every stored value, which keeps "key present but empty", expected
    // as "", apart from "key missing", expected as "dflt".
    EXPECT_EQ(Load(c.file).GetString(c.section, c.key, "dflt"), c.expected);
}

// The lambda makes the row's id part of the test's name, so ids must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ProfileFile, StringRead, testing::ValuesIn(kStringReads),
                         [](const auto& info) { return std::string(info.param.id); });

// No row stores the number 42, so a result of 42 can only be the default.
struct IntCase {
    const char* id;
    std::string value;  // the text after "Kanji="; nullptr-like "<none>" for no key
    int expected;       // read with the default 42
};

// One optional sign and the decimal digits after it count, and reading stops at the first other
// character: "12abc" gives 12, and "0x10" gives 0 because the x ends the number. A number outside
// the range of int gives the default and is not clamped: 2147483647 is read, 2147483648 gives 42.
// "1\xFF" also gives 42, not 1, because a value that is not UTF-8 is refused as a whole before its
// digits matter. The smallest int is spelled as a subtraction since 2147483648 alone does not fit
// an int.
const IntCase kIntReads[] = {
    {"zero", "0", 0},
    {"positive", "7", 7},
    {"negative", "-1", -1},
    {"plus_sign", "+5", 5},
    {"trailing_text", "12abc", 12},
    {"trailing_space_trimmed", "3   ", 3},
    {"int_max", "2147483647", 2147483647},
    {"int_min", "-2147483648", -2147483647 - 1},
    {"too_big", "2147483648", 42},
    {"far_too_big", "99999999999999999999999", 42},
    {"empty", "", 42},
    {"letters", "abc", 42},
    {"sign_only", "-", 42},
    {"two_signs", "+-1", 42},
    {"hex_prefix_reads_its_zero", "0x10", 0},
    {"not_utf8", "1\xFF", 42},
};

class IntRead : public ProfileFileTest, public testing::WithParamInterface<IntCase> {};

TEST_P(IntRead, ReadsLeadingDecimalDigits)
{
    EXPECT_EQ(Load("[Server]\nKanji=" + GetParam().value + "\n").GetInt("Server", "Kanji", 42),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, IntRead, testing::ValuesIn(kIntReads),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(ProfileFileTest, MissingKeyOrFileGivesTheIntDefault)
{
    EXPECT_EQ(ProfileFile(folder / "none.INI").GetInt("Server", "Kanji", 3), 3);
    EXPECT_EQ(Load("[Server]\n").GetInt("Server", "Kanji", -4), -4);
}

// The limit counts bytes but never splits a character. A value of exactly 4,095 bytes comes back
// whole; a longer one is cut at the last character that ends within the limit.
TEST_F(ProfileFileTest, LongValuesComeBackWith4095Bytes)
{
    const std::string ascii(5000, 'a');
    // 1,365 three-byte characters are 4,095 bytes; one more would not fit.
    std::string kanji;
    // 4,200 bytes in all, so the cut falls inside the run; 4,095 is a multiple of three, and the
    // full limit is used.
    for (int i = 0; i < 1400; ++i) kanji += "写";
    const std::string twoByteTail = std::string(4094, 'b') + "é";  // é would end at byte 4,096

    ProfileFile profile = Load("[Folder0]\nLocal=" + ascii + "\nRemote=" + kanji + "\nCheck=" + twoByteTail +
                               "\n[Server]\nName=" + std::string(4095, 'n') + "\n");
    EXPECT_EQ(profile.GetString("Folder0", "Local", ""), std::string(4095, 'a'));
    EXPECT_EQ(profile.GetString("Folder0", "Remote", ""), kanji.substr(0, 4095));
    // The two bytes of é would be bytes 4,095 and 4,096. Only the first fits, so the whole
    // character goes and 4,094 bytes remain.
    EXPECT_EQ(profile.GetString("Folder0", "Check", ""), std::string(4094, 'b'));
    EXPECT_EQ(profile.GetString("Server", "Name", ""), std::string(4095, 'n'));
}

struct WriteCase {
    const char* id;
    // An empty text means that no file is made at all, not that an empty one exists.
    std::string before;
    // A vector and not a map, because the order of the writes decides the order of new sections
    // and keys.
    std::vector<std::pair<std::string, std::string>> writes;  // "Section/Key", value
    std::string after;
};

// A known key is rewritten where it stands, in its own spelling and without blanks around the
// equals sign: "name = old" becomes "name=new". A new key goes after the last key of its section,
// ahead of the blank lines and comments that follow, or right after the header when there is no
// key. Later repeats of a written key are dropped, across repeated sections and in any case, so
// Name=1, name=2 and NAME=3 end as one line; repeats of other keys stay. Added lines take the
// file's CRLF breaks. Quotes are added only where a read would otherwise change the value.
const WriteCase kWrites[] = {
    {"new_file_sections_in_order", "",
     {{"Server/Name", "h"}, {"Server/Kanji", "1"}, {"Folder0/Check", "0"}, {"Folder1/Check", "1"}},
     "[Server]\nName=h\nKanji=1\n[Folder0]\nCheck=0\n[Folder1]\nCheck=1\n"},
    {"rewritten_in_place_keeping_order", "[Server]\nUser=u\nName=old\nPass=p\n",
     {{"Server/Name", "new"}, {"Server/User", "v"}},
     "[Server]\nUser=v\nName=new\nPass=p\n"},
    {"existing_spelling_kept", "[SERVER]\nname = old\n", {{"Server/Name", "new"}}, "[SERVER]\nname=new\n"},
    {"new_key_ends_its_section", "[Server]\nName=h\n\n; pairs\n[Folder0]\nLocal=/a\n",
     {{"Server/User", "u"}},
     "[Server]\nName=h\nUser=u\n\n; pairs\n[Folder0]\nLocal=/a\n"},
    {"new_key_after_the_last_key", "[Server]\nName=h\n; note\nPass=\n\n[X]\n",
     {{"Server/User", "u"}}, "[Server]\nName=h\n; note\nPass=\nUser=u\n\n[X]\n"},
    {"new_key_right_after_a_bare_header", "[Server]\n; about X\n[X]\n",
     {{"Server/User", "u"}}, "[Server]\nUser=u\n; about X\n[X]\n"},
    {"new_key_in_empty_last_section", "[A]\nk=1\n[Server]\n", {{"Server/Name", "h"}},
     "[A]\nk=1\n[Server]\nName=h\n"},
    {"new_section_at_the_end", "[Other]\nk=v\n", {{"Server/Name", "h"}}, "[Other]\nk=v\n[Server]\nName=h\n"},
    {"foreign_lines_kept", "; mine\n\n[Other]\n# note\nk=v\n[Server]\nName=a\nExtra=e\n",
     {{"Server/Name", "b"}},
     "; mine\n\n[Other]\n# note\nk=v\n[Server]\nName=b\nExtra=e\n"},
    {"key_before_any_section_kept", "Top=1\n[Server]\nName=a\n", {{"Server/Name", "b"}}, "Top=1\n[Server]\nName=b\n"},
    {"header_kept_with_what_follows_it", "  [ Server ]  trailing\nName=a\n", {{"Server/Name", "b"}},
     "  [ Server ]  trailing\nName=b\n"},
    {"comment_after_a_header_kept", "[Server] ; the account\nName=a\n", {{"Server/Name", "b"}},
     "[Server] ; the account\nName=b\n"},
    {"unreadable_lines_kept_byte_for_byte", "; ok\n;\xFF\n[Server]\nName=a\nTheme=\x83\x5C\nNul=a\0b\n\x80=1\n"s,
     {{"Server/Name", "b"}}, "; ok\n;\xFF\n[Server]\nName=b\nTheme=\x83\x5C\nNul=a\0b\n\x80=1\n"s},
    {"non_utf8_section_kept_whole", "[Server]\nName=a\n[\x83\x5C\x95\x5C]\n; c\nk=\x82\xA0\n[Other]\nk=v\n",
     {{"Server/User", "u"}}, "[Server]\nName=a\nUser=u\n[\x83\x5C\x95\x5C]\n; c\nk=\x82\xA0\n[Other]\nk=v\n"},
    {"odd_blank_lines_kept", "[Server]\n \t\v\nName=a\n", {{"Server/Name", "b"}}, "[Server]\n \t\v\nName=b\n"},
    {"crlf_file_keeps_crlf", "[Server]\r\nName=a\r\n", {{"Server/Name", "b"}, {"Server/User", "u"}, {"X/k", "v"}},
     "[Server]\r\nName=b\r\nUser=u\r\n[X]\r\nk=v\r\n"},
    {"mixed_line_breaks_kept", "[Server]\nName=a\r\nUser=u\n", {{"Server/Name", "b"}}, "[Server]\nName=b\r\nUser=u\n"},
    {"no_final_line_break_kept", "[Server]\nName=a", {{"Server/Name", "b"}}, "[Server]\nName=b"},
    {"no_final_line_break_then_a_new_key", "[Server]\nName=a", {{"Server/User", "u"}}, "[Server]\nName=a\nUser=u\n"},
    {"garbage_kept", "junk\n[Server]\nnot a key\n[broken\nName=a\n", {{"Server/Name", "b"}},
     "junk\n[Server]\nnot a key\n[broken\nName=b\n"},
    {"later_repeats_of_a_written_key_dropped", "[Server]\nName=1\nUser=u\nname=2\n[server]\nNAME=3\n",
     {{"Server/Name", "new"}}, "[Server]\nName=new\nUser=u\n[server]\n"},
    {"repeats_of_other_keys_kept", "[Tools]\na=1\na=2\n[Server]\nName=1\n", {{"Server/Name", "2"}},
     "[Tools]\na=1\na=2\n[Server]\nName=2\n"},
    {"non_utf8_value_rewritten_clean", "[Server]\nName=\xFF\xFE\n", {{"Server/Name", ""}}, "[Server]\nName=\n"},
    {"values_quoted_where_reading_would_change_them", "",
     {{"Folder0/Local", "photos "}, {"Folder0/Remote", "\"q\""}, {"Server/Name", " lead"}, {"Server/User", "in side"},
      {"Server/Pass", "a\""}},
     "[Folder0]\nLocal=\"photos \"\nRemote=\"\"q\"\"\n[Server]\nName=\" lead\"\nUser=in side\nPass=\"a\"\"\n"},
    {"line_break_in_value_refused", "[Server]\nName=old\n",
     {{"Server/Name", "host\n[Evil]\nKey=1"}, {"Server/User", "a\rb"}}, "[Server]\nName=old\n"},
    {"nul_in_value_refused", "[Server]\nName=old\n", {{"Server/Name", "ab\0cd"s}}, "[Server]\nName=old\n"},
};

class Write : public ProfileFileTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(Write, KeepsTheFileInOrder)
{
    const WriteCase& c = GetParam();
    if (!c.before.empty()) WriteFile(path, c.before);
    ProfileFile profile(path);
    for (const auto& [where, value] : c.writes) {
        // Splits at the first slash: "Server/Name" has it at index 6, giving "Server" and, from
        // index 7, "Name".
        const std::size_t slash = where.find('/');
        // The result is not checked, because some rows write values that are refused; for those
        // the unchanged file is the proof.
        profile.WriteString(where.substr(0, slash), where.substr(slash + 1), value);
    }
    // Save has to succeed after a refused write too, since a refusal leaves the profile usable.
    ASSERT_TRUE(profile.Save());
    EXPECT_EQ(ReadFile(path), c.after);
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, Write, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.id); });

// Each value must survive the trimming and unquoting that a read performs. Those with blanks at an
// end or quotes are the hard ones: "photos " would come back without its blank if it were written
// bare.
TEST_F(ProfileFileTest, WrittenValuesReadBackAsWrittenBeforeAndAfterSave)
{
    const std::string values[] = {"photos ", " lead", "\ttab", "\"quoted\"", "\"", "\"\"", "a\"", "\"a",
                                  "mid \" dle", "", "  ", "写真 ", "\v", "plain", "/home/u/表示"};
    ProfileFile profile(path);
    for (std::size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(profile.WriteString("Folder0", "Key" + std::to_string(i), values[i])) << i;
    profile.WriteInt("Server", "Kanji", -1);
    // Read before Save and with names in lower case: a write is visible at once in the same
    // object, and names match without regard to case.
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(profile.GetString("folder0", "key" + std::to_string(i), "x"), values[i]) << i;
    EXPECT_EQ(profile.GetInt("Server", "Kanji", 0), -1);
    ASSERT_TRUE(profile.Save());

    // A second object knows nothing of the writes, so these reads prove that the values passed
    // through the file.
    ProfileFile again(path);
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(again.GetString("Folder0", "Key" + std::to_string(i), "x"), values[i]) << i;
    EXPECT_EQ(again.GetInt("Server", "Kanji", 0), -1);
}

// A line break inside a value would start a new line in the file, which a later read could take
// for a key or a section header. WriteString therefore returns false and changes nothing, both for
// a key that exists and for one that doesn't.
TEST_F(ProfileFileTest, AValueWithALineBreakIsRefusedAndTheKeyKeepsItsValue)
{
    ProfileFile profile = Load("[Folder0]\nLocal=/home/u/old\n");
    for (const std::string& value : {"/home/u/a\nb"s, "/home/u/a\rb"s, "/home/u/a\0b"s}) {
        EXPECT_FALSE(profile.WriteString("Folder0", "Local", value));
        EXPECT_FALSE(profile.WriteString("Folder0", "Remote", value));
    }
    EXPECT_EQ(profile.GetString("Folder0", "Local", ""), "/home/u/old");
    // The refused write must not have created the key with an empty value either; then this would
    // read "" and not the default.
    EXPECT_EQ(profile.GetString("Folder0", "Remote", "none"), "none");
    ASSERT_TRUE(profile.Save());
    EXPECT_EQ(ReadFile(path), "[Folder0]\nLocal=/home/u/old\n");
}

TEST_F(ProfileFileTest, SaveCreatesPrivateFileAndFolders)
{
    const std::string nested = folder / "config/deeper/Marovinde.INI";
    ProfileFile profile(nested);
    profile.WriteString("Server", "Name", "h");
    const mode_t oldMask = umask(0);  // a permissive umask must not widen the modes
    const bool saved = profile.Save();
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Mode(nested), 0600u);
    EXPECT_EQ(Mode(folder / "config"), 0700u);
    EXPECT_EQ(Mode(folder / "config/deeper"), 0700u);
    // The profile is the only entry, so nothing temporary stays behind after a successful save.
    EXPECT_EQ(FolderEntries(folder / "config/deeper"), std::vector<std::string>{"Marovinde.INI"});
}

TEST_F(ProfileFileTest, SaveTightensAnOpenFile)
{
    WriteFile(path, "[Server]\nName=a\n");
    // Readable by group and others; a save must end with 0600 and not carry the old mode over.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ProfileFile profile(path);
    profile.WriteString("Server", "Name", "b");
    ASSERT_TRUE(profile.Save());
    EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(ProfileFileTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    WriteFile(path, "[Server]\nName=old\n");
    ProfileFile profile(path);
    profile.WriteString("Server", "Name", std::string(100000, 'x'));

    // A file-size limit makes the write itself fail, which also holds when the tests run as root.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write fails with an error that Save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, far below the 100,000-byte value. The hard limit stays, so the
    // old soft limit can be restored without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool result = profile.Save();
    // The limit goes back before the signal handler, so at no moment could an oversized write end
    // the process, and both go back before the checks below.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(result);
    // The old content is complete, not cut at the limit: a failed write must not have touched the
    // file itself.
    EXPECT_EQ(ReadFile(path), "[Server]\nName=old\n");
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"Marovinde.INI"});
}

TEST_F(ProfileFileTest, SaveOverAFolderFailsAndLeavesItAlone)
{
    // The profile's own path becomes a folder with something in it, which a file cannot replace.
    MakeDirs(path + "/inside");
    ProfileFile profile(path);
    profile.WriteString("Server", "Name", "h");
    EXPECT_FALSE(profile.Save());
    EXPECT_TRUE(PathExists(path + "/inside"));
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"Marovinde.INI"});
}

TEST_F(ProfileFileTest, SaveIntoAFolderThatCannotBeMadeFails)
{
    // A regular file stands where a parent folder is needed, so "sub" cannot be created under it,
    // not even by root.
    WriteFile(folder / "plain", "x");
    ProfileFile profile(folder / "plain/sub/Marovinde.INI");
    profile.WriteString("Server", "Name", "h");
    EXPECT_FALSE(profile.Save());
    EXPECT_EQ(ReadFile(folder / "plain"), "x");
}

// A dotfile manager keeps the profile elsewhere and a link in its place; a save replaces
// the file at the end of the links, from its own folder, and leaves the links as they are.
struct LinkCase {
    const char* id;
    std::vector<std::pair<std::string, std::string>> links;  // link (in the folder) -> what it names
    std::string before;                                      // the target's content; "" for none
    bool saved;
};

// A link whose target is absent may still be saved through, provided the target's folder exists. A
// missing target folder is not created, unlike the missing folders of a plain path, and the save
// fails. In the chain, Marovinde.INI leads to middle and middle to the file in dotfiles, and both
// links must remain.
const LinkCase kLinks[] = {
    {"absolute", {{"Marovinde.INI", "<folder>/dotfiles/Marovinde.INI"}}, "[Server]\nName=a\n; mine\n", true},
    {"relative", {{"Marovinde.INI", "dotfiles/Marovinde.INI"}}, "[Server]\nName=a\n", true},
    {"chain", {{"Marovinde.INI", "middle"}, {"middle", "dotfiles/Marovinde.INI"}}, "[Server]\nName=a\n", true},
    {"target_not_yet_made", {{"Marovinde.INI", "dotfiles/Marovinde.INI"}}, "", true},
    {"target_folder_missing", {{"Marovinde.INI", "unmounted/Marovinde.INI"}}, "", false},
    {"loop", {{"Marovinde.INI", "other"}, {"other", "Marovinde.INI"}}, "", false},
    {"to_a_folder", {{"Marovinde.INI", "dotfiles"}}, "", false},
};

class LinkedProfile : public ProfileFileTest, public testing::WithParamInterface<LinkCase> {
protected:
    bool IsLink(const std::string& at) const
    {
        struct stat info {};
        // lstat looks at the link itself; stat would describe the target and never report a link.
        return lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    std::string target = folder / "dotfiles/Marovinde.INI";
};

TEST_P(LinkedProfile, IsWrittenThroughTheLinkWhichStays)
{
    const LinkCase& c = GetParam();
    MakeDirs(folder / "dotfiles");
    if (!c.before.empty()) WriteFile(target, c.before);
    for (const auto& [link, names] : c.links) {
        std::string to = names;
        // The temporary folder's path is known only at run time, so the table holds a marker. It
        // is 8 characters long, and what follows begins with a slash.
        if (to.starts_with("<folder>")) to = folder.Path() + to.substr(8);
        ASSERT_EQ(symlink(to.c_str(), (folder / link).c_str()), 0);
    }

    ProfileFile profile(path);
    profile.WriteString("Server", "Name", "b");
    EXPECT_EQ(profile.Save(), c.saved);
    for (const auto& [link, names] : c.links) EXPECT_TRUE(IsLink(folder / link)) << link;
    if (c.saved) {
        // A target without content gets just the new section. Otherwise only the value differs, so
        // the comment line of the "absolute" row must still be there.
        EXPECT_EQ(ReadFile(target), c.before.empty() ? "[Server]\nName=b\n"
                                                     : std::regex_replace(c.before, std::regex("Name=a"), "Name=b"));
        EXPECT_EQ(Mode(target), 0600u);
        EXPECT_EQ(FolderEntries(folder / "dotfiles"), std::vector<std::string>{"Marovinde.INI"});
    } else {
        // A failed save leaves no trace on either side: the missing folder was not made, and the
        // existing one holds no file.
        EXPECT_FALSE(PathExists(folder / "unmounted"));
        EXPECT_TRUE(FolderEntries(folder / "dotfiles").empty());
    }
    // The extra entry is the dotfiles folder; the "chain" row, for example, has two links and so
    // three entries.
    EXPECT_EQ(FolderEntries(folder.Path()).size(), c.links.size() + 1);  // no temporary beside the links
}

INSTANTIATE_TEST_SUITE_P(ProfileFile, LinkedProfile, testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.id); });

// Root could write to the file whatever its mode, so a refusal here shows that Save goes by who
// owns the target, not by whether a write would succeed.
TEST_F(ProfileFileTest, ALinkToAFileOfAnotherUserIsNotWrittenThrough)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    const std::string theirs = folder / "theirs.INI";
    WriteFile(theirs, "[Server]\nName=theirs\n");
    // Must follow the write, and gives the file an owner other than root, the user this test runs
    // as.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(theirs.c_str(), path.c_str()), 0);

    ProfileFile profile(path);
    profile.WriteString("Server", "Name", "mine");
    EXPECT_FALSE(profile.Save());
    EXPECT_EQ(ReadFile(theirs), "[Server]\nName=theirs\n");
}

}  // namespace
