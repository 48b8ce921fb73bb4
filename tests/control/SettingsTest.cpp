/*
 * Drives the settings dialog through a scripted view and checks what passes between its controls,
 * the profile file and the key file that protects the password. A test enters values or writes a
 * profile, has the dialog load or save, then compares file text, controls and message boxes. The
 * fixture owns one harness, and a second dialog started on the same paths proves that a saved
 * value can be read back. Tables of cases cover list indexes, damaged files, typed text and
 * passwords that do not open; the last of these also runs a backup against a scripted FTP server.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/ProfileFile.h"
#include "platform/SecretStore.h"
#include "platform/TextCodec.h"
#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"

namespace {

using namespace std::string_literals;

// The mask drops the file type bits, so a regular file made with 0600 compares equal to 0600u.
// stat follows links, so for a linked key this is the mode of the target.
unsigned Mode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The protected form changes with every save; the tests compare the rest of the file.
std::string WithPassMasked(const std::string& file)
{
    // At least one character must follow the prefix. An empty Pass=, a bare enc1: or a plain
    // password is therefore left as it is and shows up in the comparison.
    return std::regex_replace(file, std::regex("Pass=enc1:[A-Za-z0-9+/]+=*"), "Pass=<protected>");
}

class SettingsTest : public testing::Test {
protected:
    std::string ProfilePath() const { return harness->dialog.ProfilePath(); }
    // The key's place is derived from the profile's, so a dialog given the same profile path finds
    // the same key.
    std::string KeyPath() const { return SecretKeyPathFor(ProfilePath()); }
    std::string Profile() const { return ReadFile(ProfilePath()); }
    ScriptedView& View() { return harness->view; }
    CBackupDlg& Dialog() { return harness->dialog; }

    // The dialog opens on the profile as it stands now.
    void Open(const std::string& profileText)
    {
        // The harness has already started its dialog by now, so the file is written first and then
        // loaded explicitly.
        WriteFile(ProfilePath(), profileText);
        Dialog().LoadSettings();
    }

    // Another start of the program on the same profile and key, seen through its controls.
    struct NextStart {
        explicit NextStart(const std::string& profilePath)
            : dialog(view, AppEnvironment{"Marovinde", profilePath, nullptr, false, profilePath + ".logs"})
        {
            // The view gets its dialog before OnInitDialog, after which the tests read the loaded
            // values from the controls.
            view.Attach(dialog);
            dialog.OnInitDialog();
        }
        // Declared before the dialog because members are built in this order and the dialog's
        // constructor takes the view.
        ScriptedView view;
        CBackupDlg dialog;
    };
    // The object lives on the heap, so its address, which Attach was given, stays valid while the
    // pointer is handed on. A bare Reopen()-> in an expectation lives until the end of that
    // statement.
    std::unique_ptr<NextStart> Reopen() const { return std::make_unique<NextStart>(ProfilePath()); }

    // gtest builds a new fixture object for each test, so no test sees the controls or message
    // boxes of another.
    std::unique_ptr<DialogHarness> harness = std::make_unique<DialogHarness>();
};

// What a save writes for the pairs at index 1 to 4 when nothing was entered; the test spells out
// [Folder0] itself.
const std::string kEmptyPairs =
    "[Folder1]\nCheck=0\nLocal=\nRemote=\n[Folder2]\nCheck=0\nLocal=\nRemote=\n"
    "[Folder3]\nCheck=0\nLocal=\nRemote=\n[Folder4]\nCheck=0\nLocal=\nRemote=\n";

TEST_F(SettingsTest, FirstStartShowsTheDefaultsAndWritesNothing)
{
    for (int id : {ids::kServer, ids::kUser, ids::kPassword}) EXPECT_EQ(View().GetText(id), "") << id;
    EXPECT_EQ(View().GetListIndex(ids::kKanji), 0);  // "CODE"
    EXPECT_EQ(View().GetCheck(ids::kPassive), 0);
    for (int i = 0; i < kPairs; ++i) {
        EXPECT_EQ(View().GetCheck(ids::Check(i)), 0);
        EXPECT_EQ(View().GetText(ids::Local(i)), "");
        EXPECT_EQ(View().GetText(ids::Remote(i)), "");
    }
    // Starting the dialog must not create files. The profile and the key appear with a save.
    EXPECT_FALSE(PathExists(ProfilePath()));
    EXPECT_FALSE(PathExists(KeyPath()));
}

TEST_F(SettingsTest, SaveIntoANewFileWritesServerThenThePairsInOrder)
{
    harness->EnterServer("ftp.example.jp:2121", "taro", "s3cr3t パス", true, 1);
    harness->EnterPair(0, "/home/taro/写真", "/backup/写真");
    Dialog().SaveSettings();

    // The whole file is compared, so the order of sections, the order of keys within them and the
    // absence of blank lines are all fixed here.
    EXPECT_EQ(WithPassMasked(Profile()),
              "[Server]\nName=ftp.example.jp:2121\nUser=taro\nPass=<protected>\nKanji=1\nPassive=1\n"
              "[Folder0]\nCheck=1\nLocal=/home/taro/写真\nRemote=/backup/写真\n" + kEmptyPairs);
    EXPECT_EQ(Mode(ProfilePath()), 0600u);
    EXPECT_EQ(KeyPath(), harness->profileFolder / "Marovinde.key");
    EXPECT_EQ(Mode(KeyPath()), 0600u);
}

TEST_F(SettingsTest, TheSavedRecordComesBackAtTheNextStart)
{
    // The fourth argument is the passive tick and the fifth the list index. They differ here, 0
    // and 1, so a mix-up of the two would show at the next start.
    harness->EnterServer("host", "user", "pw", false, 1);
    // Index 4 is the last pair, so a loop that stops one short on saving or loading would lose it.
    harness->EnterPair(4, "/l", "/r");
    Dialog().SaveSettings();

    auto next = Reopen();
    EXPECT_EQ(next->view.GetText(ids::kServer), "host");
    EXPECT_EQ(next->view.GetText(ids::kUser), "user");
    EXPECT_EQ(next->view.GetText(ids::kPassword), "pw");
    EXPECT_EQ(next->dialog.m_strPassword, "pw");
    EXPECT_EQ(next->view.GetListIndex(ids::kKanji), 1);
    EXPECT_EQ(next->view.GetCheck(ids::kPassive), 0);
    EXPECT_EQ(next->view.GetCheck(ids::Check(4)), 1);
    EXPECT_EQ(next->view.GetText(ids::Local(4)), "/l");
    EXPECT_EQ(next->view.GetText(ids::Remote(4)), "/r");
}

TEST_F(SettingsTest, PasswordIsNeverStoredInTheClear)
{
    // The ASCII part is what the searches below look for, so they also catch a password that was
    // stored only in part.
    const std::string password = "hunter2-パスワード";
    harness->EnterServer("host", "user", password);
    Dialog().SaveSettings();
    // The second save meets a profile and a key that already exist, which is a different path from
    // creating them.
    Dialog().SaveSettings();
    EXPECT_EQ(Profile().find("hunter2"), std::string::npos);
    EXPECT_EQ(ReadFile(KeyPath()).find("hunter2"), std::string::npos);
    EXPECT_NE(Profile().find("Pass=enc1:"), std::string::npos);
}

TEST_F(SettingsTest, EmptyPasswordIsAnEmptyValue)
{
    harness->EnterServer("host", "user", "");
    Dialog().SaveSettings();
    // The newlines on both sides pin the whole line: Pass=enc1: followed by anything would not
    // match.
    EXPECT_NE(Profile().find("\nPass=\n"), std::string::npos);
}

TEST_F(SettingsTest, PlainPassValueLogsInAsItselfAndIsProtectedAtTheNextSave)
{
    // A value without the enc1: prefix is taken as the password itself, so a profile edited by
    // hand still works.
    Open("[Server]\nName=host\nPass=plain-pw\n");
    EXPECT_EQ(Dialog().m_strPassword, "plain-pw");
    EXPECT_EQ(View().GetText(ids::kPassword), "plain-pw");

    Dialog().SaveSettings();
    EXPECT_EQ(Profile().find("plain-pw"), std::string::npos);
    EXPECT_EQ(Reopen()->dialog.m_strPassword, "plain-pw");
}

TEST_F(SettingsTest, PasswordIsNotStoredWhenNoKeyCanBeMade)
{
    // A folder at that path makes creating the key fail even for root, whom file permissions would
    // not stop.
    MakeDirs(KeyPath());  // a folder where the key file belongs
    harness->EnterServer("host", "user", "pw-that-stays-out");
    Dialog().SaveSettings();
    EXPECT_EQ(Profile().find("pw-that-stays-out"), std::string::npos);
    // With no key to protect it, the password is left out of the file; it must not fall back to
    // plain text.
    EXPECT_NE(Profile().find("\nPass=\n"), std::string::npos);
    EXPECT_EQ(Dialog().m_strPassword, "pw-that-stays-out");  // this session still logs in
}

// One stored index, what the list shows for it, and what the next save writes. The saved value
// follows the list and not the old text.
struct KanjiCase {
    const char* id;
    const char* stored;
    int shown;        // list index, -1 for no selection
    const char* saved;
};

// The list has items 0 to 2. A number beyond them, such as 3 or 7, selects nothing and is saved as
// -1, while text that is no number, such as SJIS, loads the default 0 and is saved as 0.
const KanjiCase kKanjiCases[] = {
    {"code", "0", 0, "0"},
    {"sjis", "1", 1, "1"},
    {"utf8", "2", 2, "2"},
    {"past_the_last_item", "3", -1, "-1"},
    {"names_no_item", "7", -1, "-1"},
    {"no_selection", "-1", -1, "-1"},
    {"unreadable", "SJIS", 0, "0"},
};

class KanjiSetting : public SettingsTest, public testing::WithParamInterface<KanjiCase> {};

TEST_P(KanjiSetting, SelectsItsItemAndIsSavedAsShown)
{
    Open(std::string("[Server]\nKanji=") + GetParam().stored + "\n");
    EXPECT_EQ(View().GetListIndex(ids::kKanji), GetParam().shown);
    Dialog().SaveSettings();
    // The closing newline keeps a saved 1 from matching a longer number that begins with 1.
    EXPECT_NE(Profile().find(std::string("\nKanji=") + GetParam().saved + "\n"), std::string::npos) << Profile();
}

// gtest needs names that are unique within the suite and free of blanks and punctuation, so the
// ids in the tables are plain words joined by underscores.
INSTANTIATE_TEST_SUITE_P(Settings, KanjiSetting, testing::ValuesIn(kKanjiCases),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(SettingsTest, CheckValuesOutsideTheBoxReadAsOff)
{
    // Passive accepts 0 and 1, so 5 loads as 0. The pair boxes also accept 2, so Check=2 stays 2
    // and Check=-3 becomes 0.
    Open("[Server]\nPassive=5\n[Folder0]\nCheck=1\nLocal=\n[Folder1]\nCheck=-3\n[Folder2]\nCheck=2\n");
    EXPECT_EQ(View().GetCheck(ids::kPassive), 0);
    EXPECT_EQ(Dialog().m_bPassive, 0);
    EXPECT_EQ(View().GetCheck(ids::Check(0)), 1);  // ticked with no folder: shown as it is
    EXPECT_EQ(View().GetCheck(ids::Check(1)), 0);
    EXPECT_EQ(View().GetCheck(ids::Check(2)), 2);
    Dialog().SaveSettings();
    const std::string file = Profile();
    EXPECT_NE(file.find("\nPassive=0\n"), std::string::npos);
    EXPECT_NE(file.find("[Folder1]\nCheck=0\n"), std::string::npos);
}

TEST_F(SettingsTest, ExistingFileKeepsItsOrderAndWhatIsNotOurs)
{
    // Section and key names match without regard to case: [server] and NAME serve as Server and
    // Name and keep their spelling when saved.
    Open("; written by hand\n"
         "[Folder1]\nRemote=/r1\nCheck=1\nLocal=/l1\n"
         "\n"
         "[Tools]\nEditor=vi\n"
         "[server]\nuser=hanako\nTheme=dark\nNAME=old.example.jp\n");
    EXPECT_EQ(View().GetText(ids::kServer), "old.example.jp");
    EXPECT_EQ(View().GetText(ids::Local(1)), "/l1");

    View().SetText(ids::kServer, "new.example.jp");
    Dialog().SaveSettings();
    // A key that exists is changed where it stands. Missing keys go to the end of their section,
    // here after NAME, and missing sections to the end of the file, here Folder0, 2, 3 and 4.
    EXPECT_EQ(WithPassMasked(Profile()),
              "; written by hand\n"
              "[Folder1]\nRemote=/r1\nCheck=1\nLocal=/l1\n"
              "\n"
              "[Tools]\nEditor=vi\n"
              "[server]\nuser=hanako\nTheme=dark\nNAME=new.example.jp\nPass=\nKanji=0\nPassive=0\n"
              "[Folder0]\nCheck=0\nLocal=\nRemote=\n"
              "[Folder2]\nCheck=0\nLocal=\nRemote=\n[Folder3]\nCheck=0\nLocal=\nRemote=\n"
              "[Folder4]\nCheck=0\nLocal=\nRemote=\n");
}

TEST_F(SettingsTest, EverySaveWritesEveryKey)
{
    Open("[Server]\nName=h\n");
    Dialog().SaveSettings();
    const std::string first = WithPassMasked(Profile());
    Dialog().SaveSettings();
    EXPECT_EQ(WithPassMasked(Profile()), first);
    // A key taken out of the file by hand is back after the next save.
    WriteFile(ProfilePath(), "[Server]\nName=h\n");
    // The profile is not loaded again before this save, so the dialog's values are merged into the
    // file as it stands on disk at that moment.
    Dialog().SaveSettings();
    EXPECT_EQ(WithPassMasked(Profile()), first);
}

// A damaged profile: what cannot be read loads its default, and the next save writes every
// key of ours once and keeps every other line as it stood.
struct DamagedCase {
    const char* id;
    std::string file;
    std::string server;  // what the server edit shows
    std::string local0;  // what pair 1's local edit shows
};

// The first of two equal keys wins, also across a repeated section: Name=first beats Name=second,
// and /one beats /two under [folder0]. A line such as [Server with no closing bracket opens no
// section, so Name=a is not seen. A value that is not UTF-8 loads as empty without harming its
// neighbours. The s suffix on binary_noise keeps its zero bytes, at which a plain literal would be
// cut.
const DamagedCase kDamaged[] = {
    {"garbage_lines", "garbage\n\x01\x02\x03\n[Server\nName=a\n[Server]\nthis is no key\nName=h\n", "h", ""},
    {"duplicate_keys", "[Server]\nName=first\nName=second\n[Folder0]\nLocal=/one\n[folder0]\nlocal=/two\n", "first",
     "/one"},
    {"missing_sections", "[Folder3]\nLocal=/x\n", "", ""},
    {"non_utf8_values", "[Server]\nName=\x83\x5C\x95\x5C\n[Folder0]\nLocal=/ok\nRemote=\xFF\n", "", "/ok"},
    {"non_utf8_lines", "\xFF\xFE[\x80]\n[Server]\nName=h\n\xE3\x81=\x81\n", "h", ""},
    {"binary_noise", "\0\0\x7F[\0]=\0\n\r\r\n[Server]\0\nName=h"s, "h", ""},
    {"no_newline_at_all", "[Server]Name=h", "", ""},
};

// getline drops the newline but keeps a carriage return, so line endings take part in the
// comparison. A last line without a newline is still returned.
std::vector<std::string> SplitLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Looks at the key name alone, in whatever section it stands and in either case. Such lines may be
// rewritten or dropped by a save, so the check for surviving lines leaves them out.
bool IsOurKeyLine(const std::string& line)
{
    static const std::regex ours(R"(\s*(name|user|pass|kanji|passive|check|local|remote)\s*=.*)", std::regex::icase);
    return std::regex_match(line, ours);
}

class DamagedProfile : public SettingsTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedProfile, LoadsDefaultsAndTheNextSaveWritesOurKeysOnceAndKeepsTheRest)
{
    Open(GetParam().file);
    EXPECT_EQ(View().GetText(ids::kServer), GetParam().server);
    EXPECT_EQ(View().GetText(ids::Local(0)), GetParam().local0);

    Dialog().SaveSettings();
    const std::vector<std::string> after = SplitLines(Profile());
    // A key before any section header belongs to no section; no reader sees it.
    const auto firstHeader = std::find_if(after.begin(), after.end(), [](const std::string& l) {
        // The closing bracket is required so that the damaged [Server line does not count as the
        // first header.
        return l.starts_with('[') && l.find(']') != std::string::npos;
    });
    for (const char* key : {"Name=", "User=", "Pass=", "Kanji=", "Passive="}) {
        // Exactly one means that a missing key was added and a repeated one, like Name=second, was
        // removed.
        EXPECT_EQ(std::count_if(firstHeader, after.end(), [&](const std::string& l) { return l.starts_with(key); }), 1)
            << key;
    }
    // The pair keys occur once in every pair, so the headers are counted in their place. The match
    // is exact: [folder0] in duplicate_keys is not counted here but must survive the loop below.
    for (int i = 0; i < kPairs; ++i)
        EXPECT_EQ(std::count(after.begin(), after.end(), "[Folder" + std::to_string(i) + "]"), 1) << i;
    // Every line that is not a key of ours is still there, in its order, byte for byte.
    auto next = after.begin();
    for (const std::string& line : SplitLines(GetParam().file)) {
        if (IsOurKeyLine(line)) continue;
        // Each search starts at the previous match, so a line that moved ahead of an earlier one
        // is not found.
        next = std::find(next, after.end(), line);
        // Leaves the test at once, because with next at the end every later line would be reported
        // as lost too.
        ASSERT_NE(next, after.end()) << "lost: " << line;
    }

    auto reopened = Reopen();
    EXPECT_EQ(reopened->view.GetText(ids::kServer), GetParam().server);
    EXPECT_EQ(reopened->view.GetText(ids::Local(0)), GetParam().local0);
}

INSTANTIATE_TEST_SUITE_P(Settings, DamagedProfile, testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.id); });

// What the user typed comes back at the next start as typed, and what is not ours stays as
// it was. A value the file cannot hold keeps what the file held, and a box says which field.
struct ProfileCase {
    const char* id;
    std::string before;  // the profile at the start
    std::string typed;   // what the user then puts into pair 1's local edit; "" types nothing
    std::string shownAtStart;
    std::string after;   // the profile after a save, the password masked
    // Compared as a whole list, so an empty one means that no box may appear.
    std::vector<std::string> boxes;
    std::string shownAtNextStart;
    bool linked = false;  // the profile is a link into a dotfile manager's folder
};

// Strings built at run time in one source file are initialised in the order they are written, so
// this one and kServerKeys must stay above the table that joins them.
const std::string kTail = "[Folder1]\nCheck=0\nLocal=\nRemote=\n[Folder2]\nCheck=0\nLocal=\nRemote=\n"
                          "[Folder3]\nCheck=0\nLocal=\nRemote=\n[Folder4]\nCheck=0\nLocal=\nRemote=\n";
const std::string kServerKeys = "[Server]\nName=\nUser=\nPass=\nKanji=0\nPassive=0\n";

// A value with a blank at either end, or already wrapped in quotes, is saved inside one more pair
// of quotes, and loading strips one pair. So "q" is stored as ""q"" and comes back as "q", while
// /home/bob/docs quoted by hand needs no quotes and loses them. In a profile that already has
// [Folder0], the missing keys are added there first and [Server] follows.
const ProfileCase kProfileCases[] = {
    {"trailing_blank", "", "/home/bob/photos ", "", kServerKeys + "[Folder0]\nCheck=0\nLocal=\"/home/bob/photos \"\nRemote=\n" + kTail,
     {}, "/home/bob/photos "},
    {"leading_blank", "", " x", "", kServerKeys + "[Folder0]\nCheck=0\nLocal=\" x\"\nRemote=\n" + kTail, {}, " x"},
    {"quoted_by_hand", "[Folder0]\nLocal=\"/home/bob/docs\"\n", "", "/home/bob/docs",
     "[Folder0]\nLocal=/home/bob/docs\nCheck=0\nRemote=\n" + kServerKeys + kTail, {}, "/home/bob/docs"},
    {"quotes_typed", "", "\"q\"", "", kServerKeys + "[Folder0]\nCheck=0\nLocal=\"\"q\"\"\nRemote=\n" + kTail, {}, "\"q\""},
    {"line_break", "[Folder0]\nLocal=/home/bob/old\n", "/home/bob/a\nb", "/home/bob/old",
     "[Folder0]\nLocal=/home/bob/old\nCheck=0\nRemote=\n" + kServerKeys + kTail,
     {"次の項目は改行を含むため設定ファイルに保存できません。設定ファイルには前の値が残ります。\nローカルフォルダ 1"},
     "/home/bob/old"},
    {"foreign_section", "[\x83\x5C\x95\x5C]\nKey=\x82\xA0\r\n[Folder0]\nLocal=/l\n", "", "/l",
     "[\x83\x5C\x95\x5C]\nKey=\x82\xA0\r\n[Folder0]\nLocal=/l\nCheck=0\nRemote=\n" + kServerKeys + kTail, {}, "/l"},
    {"comments", "; mine\n[Folder0] ; the first pair\n  # note\nLocal=/l\n", "", "/l",
     "; mine\n[Folder0] ; the first pair\n  # note\nLocal=/l\nCheck=0\nRemote=\n" + kServerKeys + kTail, {}, "/l"},
    {"link", "; kept in dotfiles\n[Folder0]\nLocal=/l\n", "/new ", "/l",
     "; kept in dotfiles\n[Folder0]\nLocal=\"/new \"\nCheck=0\nRemote=\n" + kServerKeys + kTail, {}, "/new ", true},
};

class ProfileRoundTrip : public SettingsTest, public testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileRoundTrip, WhatIsTypedComesBackAndWhatIsNotOursStays)
{
    const ProfileCase& c = GetParam();
    const std::string target = harness->profileFolder / "dotfiles/Marovinde.INI";
    if (c.linked) {
        WriteFile(target, c.before);
        // A relative link is resolved from the folder that holds it, so this points at target.
        ASSERT_EQ(symlink("dotfiles/Marovinde.INI", ProfilePath().c_str()), 0);
        Dialog().LoadSettings();
    } else if (!c.before.empty()) {
        // With an empty before no file is written at all, so those cases start without a profile.
        Open(c.before);
    }
    EXPECT_EQ(View().GetText(ids::Local(0)), c.shownAtStart);
    if (!c.typed.empty()) View().SetText(ids::Local(0), c.typed);

    Dialog().SaveSettings();
    EXPECT_EQ(WithPassMasked(Profile()), c.after);
    if (c.linked) {
        struct stat info {};
        // lstat examines the link itself. A save that renamed a new file over the profile path
        // would leave a regular file here and cut the tie to target.
        ASSERT_EQ(lstat(ProfilePath().c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
        EXPECT_EQ(WithPassMasked(ReadFile(target)), c.after);
    }
    EXPECT_EQ(View().Infos(), c.boxes);
    if (!c.typed.empty()) {
        // Holds for line_break too: the session uses the text with the break, while the file and
        // the next start keep /home/bob/old.
        EXPECT_EQ(Dialog().m_strLocal[0], c.typed);  // this session goes on with it
    }
    EXPECT_EQ(Reopen()->view.GetText(ids::Local(0)), c.shownAtNextStart);
}

INSTANTIATE_TEST_SUITE_P(Settings, ProfileRoundTrip, testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(SettingsTest, EveryUnstorableFieldIsNamedInOneBox)
{
    // A carriage return counts as a line break just as a newline does.
    harness->EnterServer("host\nname", "us\rer", "pw");
    harness->EnterPair(2, "/l\n", "/r\n");
    Dialog().SaveSettings();
    // One box lists the fields in the order of the window, with pairs counted from 1, so index 2
    // is named 3.
    EXPECT_EQ(View().Infos(), std::vector<std::string>{
                                  "次の項目は改行を含むため設定ファイルに保存できません。設定ファイルには前の値が残ります。"
                                  "\nサーバー名\nユーザー名\nローカルフォルダ 3\nサーバーフォルダ 3"});
    // The refused fields do not hold back the rest of the save.
    EXPECT_EQ(Reopen()->dialog.m_strPassword, "pw");
}

// Profile and key kept by a dotfile manager: both are links into its folder.
TEST_F(SettingsTest, LinkedProfileAndKeyAreWrittenThroughTheirLinks)
{
    const std::string dotfiles = harness->profileFolder / "dotfiles";
    MakeDirs(dotfiles);
    WriteFile(dotfiles + "/Marovinde.INI", "[Server]\nName=h\n");
    ASSERT_EQ(symlink("dotfiles/Marovinde.INI", ProfilePath().c_str()), 0);
    // The target does not exist yet, so the first save has to create the key through a dangling
    // link, and the second has to use it.
    ASSERT_EQ(symlink("dotfiles/Marovinde.key", KeyPath().c_str()), 0);
    Dialog().LoadSettings();
    harness->EnterServer("h", "u", "the password");
    Dialog().SaveSettings();
    Dialog().SaveSettings();

    struct stat info {};
    for (const std::string& link : {ProfilePath(), KeyPath()}) {
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    EXPECT_NE(ReadFile(dotfiles + "/Marovinde.INI").find("Pass=enc1:"), std::string::npos);
    EXPECT_EQ(Mode(dotfiles + "/Marovinde.key"), 0600u);
    EXPECT_EQ(Reopen()->dialog.m_strPassword, "the password");
}

// A protected value that does not open is no password: it is never sent, never protected
// again, and stays in the file until a password is typed.
struct UnopenedCase {
    const char* id;
    // Empty means that OpenSpoilt first saves a real password to get a genuine value.
    std::string pass;                // the stored value
    void (*spoil)(const std::string& keyPath);  // what became of the key
    // Follows the key path in the message and is compared as a beginning, so it may stop short of
    // the full sentence.
    const char* why;                 // what the run says of the key file
};

constexpr char kKeyDoesNotOpenIt[] = "では開けません";

const UnopenedCase kUnopened[] = {
    // No password was ever stored here, so no key was made either.
    {"prefix_only", "enc1:", [](const std::string&) {}, "がありません"},
    {"damaged", "enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", [](const std::string&) {},
     "がありません"},
    {"key_gone", "", [](const std::string& key) { ASSERT_EQ(unlink(key.c_str()), 0); }, "がありません"},
    {"key_damaged", "", [](const std::string& key) { WriteFile(key, "short"); }, "の大きさが鍵のものではありません"},
    {"key_another_users", "", [](const std::string& key) { ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0); },
     "はほかのユーザーのものです"},
    {"other_key", "",
     [](const std::string& key) {
         // With the old key gone, Protect makes a new one. The result is a well-formed key that
         // does not fit the stored value.
         ASSERT_EQ(unlink(key.c_str()), 0);
         ASSERT_TRUE(SecretStore(key).Protect("another secret"));
     },
     kKeyDoesNotOpenIt},
};

class UnopenedPassword : public SettingsTest, public testing::WithParamInterface<UnopenedCase> {
protected:
    // The profile as the case leaves it: its stored password, and the key spoilt.
    std::string OpenSpoilt(const std::string& rest)
    {
        std::string stored = GetParam().pass;
        if (stored.empty()) {
            harness->EnterServer("h", "u", "real password");
            Dialog().SaveSettings();
            // Read straight from the file, since the dialog would hand back the opened password.
            stored = ProfileFile(ProfilePath()).GetString("Server", "Pass", "");
            EXPECT_TRUE(stored.starts_with("enc1:"));
        }
        // The text in rest starts inside [Server], so further server keys may come first and other
        // sections after them.
        Open("[Server]\nPass=" + stored + "\n" + rest);
        GetParam().spoil(KeyPath());
        // Open has just loaded with the key intact. Loading again after the key is spoilt is what
        // makes the password fail to open.
        Dialog().LoadSettings();
        return stored;
    }
};

TEST_P(UnopenedPassword, StartsEmptyAndIsKeptUntilAPasswordIsTyped)
{
    const std::string stored = OpenSpoilt("");
    EXPECT_EQ(Dialog().m_strPassword, "");
    EXPECT_EQ(View().GetText(ids::kPassword), "");

    // The password control is empty now, yet neither save may write an empty value or protect
    // anything anew, which would change the stored text.
    Dialog().SaveSettings();
    Dialog().SaveSettings();
    EXPECT_EQ(ProfileFile(ProfilePath()).GetString("Server", "Pass", ""), stored);

    View().SetText(ids::kPassword, "typed");
    Dialog().SaveSettings();
    EXPECT_NE(ProfileFile(ProfilePath()).GetString("Server", "Pass", ""), stored);
    EXPECT_EQ(Reopen()->dialog.m_strPassword, "typed");
}

// A run says so, naming the key file and what is wrong with it, before it connects: no
// login goes out with an empty password in its place. A password typed then is used.
TEST_P(UnopenedPassword, ARunSaysWhyBeforeAnyLoginAndATypedPasswordIsUsed)
{
    ScriptedFtpServer server;
    TempDir local;
    WriteFile(local / "a.txt", "a");
    // A ticked pair with a file in it gives the run a reason to connect, so the silence on the
    // server comes from the password.
    OpenSpoilt("Name=" + server.Address() + "\nUser=u\nPassive=1\n[Folder0]\nCheck=1\nLocal=" + local.Path() +
               "\nRemote=/backup\n");

    Dialog().OnOK();

    ASSERT_EQ(View().Infos().size(), 1u);
    const std::string& box = View().Infos()[0];
    EXPECT_TRUE(box.starts_with("保存されているパスワードを開けません。鍵ファイル " + KeyPath() + " " + GetParam().why))
        << box;
    EXPECT_TRUE(box.ends_with("パスワードを入力し直してください。")) << box;
    // Not even a user name may arrive. The streamed text is evaluated when the check fails, so
    // front() is not called on an empty list.
    EXPECT_TRUE(server.Commands().empty()) << server.Commands().front();
    EXPECT_EQ(View().GetText(ids::kPassword), "");
    EXPECT_FALSE(Dialog().m_bLastRunCompleted);

    View().SetText(ids::kPassword, "secret");
    Dialog().OnOK();
    // Still the one box from the first run: the typed password clears the complaint.
    EXPECT_EQ(View().Infos().size(), 1u);
    const std::vector<std::string> commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS secret"), commands.end());
}

// gtest finds this by the argument's namespace. Without it, a parameter would be printed as raw
// bytes.
void PrintTo(const UnopenedCase& unopened, std::ostream* out) { *out << unopened.id; }

INSTANTIATE_TEST_SUITE_P(Settings, UnopenedPassword, testing::ValuesIn(kUnopened),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(SettingsTest, OverlongValuesComeBackWith4095Bytes)
{
    // 写 takes 3 bytes in UTF-8, so the path grows to 1 + 3 * 2000 = 6001 bytes and no character
    // ends at byte 4095.
    std::string kanjiPath = "/";
    while (kanjiPath.size() < 6000) kanjiPath += "写";
    Open("[Server]\nName=" + std::string(5000, 'h') + "\n[Folder0]\nLocal=" + kanjiPath + "\n");
    EXPECT_EQ(View().GetText(ids::kServer), std::string(4095, 'h'));
    const std::string local = View().GetText(ids::Local(0));
    EXPECT_LE(local.size(), 4095u);
    // 1 + 3 * 1364 = 4093 bytes is the longest whole-character cut within 4095; one more character
    // would make 4096.
    EXPECT_GT(local.size(), 4092u);
    EXPECT_TRUE(IsValidUtf8(local));

    Dialog().SaveSettings();
    // The save writes the shortened value, so the tail beyond the limit is gone from the file as
    // well.
    EXPECT_NE(Profile().find("\nName=" + std::string(4095, 'h') + "\n"), std::string::npos);
    EXPECT_NE(Profile().find("\nLocal=" + local + "\n"), std::string::npos);
}

// Where nothing can be written (a folder stands at the profile's path: no file can be put
// there, root or not).
TEST_F(SettingsTest, AProfileThatCannotBeSavedIsSaidWithItsPathAndWhyAndExitKeepsTheWindowOnce)
{
    MakeDirs(ProfilePath());
    View().SetText(ids::kServer, "typed.example");
    const std::string box = "設定ファイルを保存できませんでした。入力した値はこのウィンドウに残っています。\n" +
                            ProfilePath() + "\n" + std::strerror(EISDIR);

    // A failed save does not stop the run: the box comes first and the backup still reaches its
    // last log line.
    Dialog().OnCommand(ids::kOk);
    EXPECT_EQ(View().Infos(), std::vector<std::string>{box});
    EXPECT_EQ(View().LogLines().back(), "End of Backup") << "the run goes on";

    // Clears the recorded box, so the next check sees the one that Exit shows.
    View().ClearRecords();
    Dialog().OnCommand(ids::kCancel);
    EXPECT_EQ(View().Infos(), std::vector<std::string>{box});
    EXPECT_EQ(View().EndResult(), std::nullopt) << "the window stays with what was typed";
    EXPECT_EQ(View().GetText(ids::kServer), "typed.example");
    Dialog().OnCommand(ids::kOk);
    EXPECT_EQ(View().LogLines().back(), "End of Backup") << "and is still idle, not stopping";

    // The save fails again, but the warning has been given, and the run in between does not reset
    // that.
    Dialog().OnCommand(ids::kCancel);
    EXPECT_EQ(View().EndResult(), ids::kCancel) << "a second Exit closes it";
}

}  // namespace
