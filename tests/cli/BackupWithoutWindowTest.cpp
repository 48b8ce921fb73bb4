// The program run as a process, with no display, against real servers: --backup, --dry-run,
// --profile, the stop signals, the exit statuses, and the window's start without a display.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "support/FtpServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace fs = std::filesystem;

namespace {

// The tree without the times: what a mirror must equal.
std::map<std::string, std::string> Contents(const std::string& root)
{
    std::map<std::string, std::string> contents;
    // Cutting at the last " @" keeps a text that contains " @" itself: "a @b @123" becomes "a @b".
    // A value without the mark stays whole, since substr then gets npos as its length.
    for (const auto& [path, value] : TreeOf(root)) contents[path] = value.substr(0, value.rfind(" @"));
    return contents;
}

bool HasLine(const std::string& out, const std::string& line)
{
    // The added line break lets the first line of the output match too. With a break on both sides
    // only a whole line counts: "Copy /a" is not found in "Copy /ab". A last line without its line
    // break does not match.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// A home of the test's own, a local tree, and the program run there.
class ProgramHome {
protected:
    std::string DefaultProfile() const { return home / "config/Marovinde.INI"; }

    ProgramRun::Result RunProgram(const std::vector<std::string>& arguments)
    {
        // Every run of one test gets the same home, so a later run finds the profile, key and logs
        // an earlier one left there.
        ProgramRun run(arguments, NoDisplayEnvironment(home));
        return run.Finish();
    }

    // GoogleTest makes a new fixture object for each test, so both folders start empty and nothing
    // passes from one test to the next.
    TempDir home;
    TempDir local;
};

class BackupWithoutWindowTest : public FtpServerTest, protected ProgramHome {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        // A skip in the base's SetUp only returns from that function; without this check the code
        // below would go on to use a server that may not have been started.
        if (IsSkipped()) return;
        WriteFile(DefaultProfile(),
                  ProfileText(Server(), Server().Password(), local.Path(), Server().ServerPath("backup")));
    }

    std::string Shown(const std::string& relative) { return Server().ServerPath(relative); }
};

TEST_P(BackupWithoutWindowTest, BackupMirrorsTheTreeAndEndsWithStatusZero)
{
    WriteFile(local / "a.txt", "alpha");
    WriteFile(local / "sub/b.txt", "beta");
    WriteFile(local / "sub/deeper/c.txt", "gamma");
    // Present on the server alone, so an exact mirror requires its removal, and the history must
    // then hold it.
    Server().PutFile("backup/stray.txt", "not in the local tree");

    const ProgramRun::Result result = RunProgram({"--backup"});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Not a terminal: no progress line, and nothing else either (no plugin was loaded).
    EXPECT_EQ(result.err, "");
    // The mirror, and beside it the removed file kept in the run's folder of the history.
    std::map<std::string, std::string> mirror = Contents(Server().DiskPath("backup"));
    std::map<std::string, std::string> kept;
    // The header has no increment because erase already returns the next entry; advancing an
    // erased iterator would be undefined. What belongs to the history moves to kept, and mirror is
    // left with what must equal the local tree.
    for (auto entry = mirror.begin(); entry != mirror.end();) {
        if (!entry->first.starts_with(".marovinde-history")) {
            ++entry;
            continue;
        }
        kept.insert(*entry);
        entry = mirror.erase(entry);
    }
    EXPECT_EQ(mirror, Contents(local.Path()));
    // The three are the history folder, the run's folder in it and the removed file. The check is
    // an ASSERT because the next line steps to the second entry without looking.
    ASSERT_EQ(kept.size(), 3u);
    // A map sorts a path before the longer paths that begin with it, so the order is history
    // folder, run folder, file, and the second key is the run folder. Its name differs from run to
    // run and is therefore read, not written out here.
    const std::string run = std::next(kept.begin())->first;
    EXPECT_EQ(kept[run + "/stray.txt"], "not in the local tree");
    EXPECT_TRUE(result.out.starts_with("CheckDir " + Shown("backup") + "\n")) << result.out;
    EXPECT_TRUE(HasLine(result.out, "Copy " + Shown("backup/sub/deeper/c.txt"))) << result.out;
    EXPECT_TRUE(HasLine(result.out, "Remove " + Shown("backup/stray.txt"))) << result.out;
    EXPECT_TRUE(HasLine(result.out, "Kept as " + Shown("backup/" + run + "/stray.txt"))) << result.out;
    EXPECT_TRUE(result.out.ends_with("\nEnd of Backup\n")) << result.out;
}

// The options dialog's keys, as the window saved them, hold for --backup too.
TEST_P(BackupWithoutWindowTest, TheProfilesExclusionsAndHiddenFilesChoiceHold)
{
    WriteFile(local / "a.txt", "alpha");
    WriteFile(local / "b.tmp", "scratch");
    WriteFile(local / ".bashrc", "alias ll='ls -l'");
    Server().PutFile("backup/old.tmp", "kept on the server");
    // The section is appended to the profile SetUp wrote, so the server and folder settings stay
    // as they were.
    WriteFile(DefaultProfile(), ReadFile(DefaultProfile()) + "[Filter0]\nHidden=1\nExclude1=*.tmp\n");

    const ProgramRun::Result result = RunProgram({"--backup"});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The exact comparison covers several things at once: b.tmp was not copied, old.tmp was not
    // removed although no local file matches it, .bashrc was copied, and no history folder
    // appeared, since nothing was replaced or removed.
    EXPECT_EQ(Contents(Server().DiskPath("backup")),
              (std::map<std::string, std::string>{
                  {"a.txt", "alpha"}, {".bashrc", "alias ll='ls -l'"}, {"old.tmp", "kept on the server"}}));
    EXPECT_TRUE(result.out.ends_with("\nEnd of Backup (1 excluded)\n")) << result.out;
}

TEST_P(BackupWithoutWindowTest, OnATerminalStderrShowsAProgressLineAndClearsItAtTheEnd)
{
    WriteFile(local / "a.txt", std::string(5000, 'a'));
    WriteFile(local / "b.txt", "b");

    // The last argument gives the program a terminal for its stderr; stdout is still checked as
    // plain log text below.
    ProgramRun run({"--backup"}, NoDisplayEnvironment(home), true);
    const ProgramRun::Result result = run.Finish();

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // A carriage return followed by the escape sequence that erases to the end of the line: each
    // drawing starts by wiping the one before it.
    EXPECT_NE(result.err.find("\r\033[K"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("0 files cop"), std::string::npos) << result.err;  // cut to the width
    // Each drawing fits the terminal's width, so it can be cleared in place.
    for (std::size_t at = result.err.find("\033[K"); at != std::string::npos;) {
        const std::size_t next = result.err.find("\r", at);
        // The 3 is the length of the erase sequence: ESC, [ and K. What follows it up to the next
        // carriage return is one drawing, and it must stay below the terminal's width, as a
        // wrapped line could not be wiped by a single erase. After the final erase nothing
        // follows, so the length there is 0.
        EXPECT_LT((next == std::string::npos ? result.err.size() : next) - (at + 3), ProgramRun::kTerminalColumns);
        at = result.err.find("\033[K", at + 3);
    }
    // Cleared, so the terminal's next line starts clean; and the log itself is untouched.
    EXPECT_TRUE(result.err.ends_with("\r\033[K")) << result.err;
    EXPECT_TRUE(result.out.ends_with("\nEnd of Backup\n")) << result.out;
    // No escape character may reach stdout, where the log could be going into a file or a pipe.
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << result.out;
}

TEST_P(BackupWithoutWindowTest, DryRunChangesNothingAndNamesWhatABackupWouldDo)
{
    WriteFile(local / "changed.txt", "old");
    WriteFile(local / "kept.txt", "same");
    // Older than its copy at any precision a listing shows, so the copy is plainly up to date.
    SetFileTime(local / "kept.txt", std::time(nullptr) - 2 * 86400);
    WriteFile(local / "old/gone.txt", "removed locally");
    WriteFile(local / "olddir/inner/x.txt", "folder removed locally");
    // A real backup first, so that the server holds a state the dry run can differ from. If it
    // failed, everything below would be meaningless, hence ASSERT.
    ASSERT_EQ(RunProgram({"--backup"}).exitStatus, 0);

    // The new text has 14 bytes against 3, so the two versions differ in size as well as in time.
    WriteFile(local / "changed.txt", "new and longer");
    WriteFile(local / "added.txt", "new");
    WriteFile(local / "newdir/inner/deep.txt", "in folders the server lacks");
    // Two kinds of removal: here the folder old stays and one file goes, which gives a Remove
    // line; olddir goes as a whole, which gives a RemoveDir line for its top folder.
    fs::remove(local / "old/gone.txt");
    fs::remove_all(local / "olddir");
    // Taken with TreeOf and not Contents, so the times are compared too: a file written again with
    // the same text would still show as a change.
    const std::map<std::string, std::string> before = TreeOf(Server().DiskPath("backup"));

    const ProgramRun::Result result = RunProgram({"--backup", "--dry-run"});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(TreeOf(Server().DiskPath("backup")), before);
    // Of the two new folders, newdir is announced as created while newdir/inner appears as a
    // CheckDir line. A dry run has to carry on into folders the server does not have, down to
    // deep.txt.
    const std::vector<std::string> expected = {
        "Copy " + Shown("backup/changed.txt"),
        "Skip " + Shown("backup/kept.txt"),
        "Copy " + Shown("backup/added.txt"),
        "CreateDirectory " + Shown("backup/newdir"),
        "CheckDir " + Shown("backup/newdir/inner"),
        "Copy " + Shown("backup/newdir/inner/deep.txt"),
        "Remove " + Shown("backup/old/gone.txt"),
        "RemoveDir " + Shown("backup/olddir"),
        "End of Backup",
    };
    // Each line is looked for on its own, so neither the order of the lines nor further lines in
    // the output are checked.
    for (const std::string& line : expected) EXPECT_TRUE(HasLine(result.out, line)) << line << "\n" << result.out;
    EXPECT_TRUE(result.out.starts_with("Dry run:")) << result.out;
}

// Each TEST_P above runs once for every server kind, with the kind's name as part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Servers, BackupWithoutWindowTest, AllFtpServerKinds(), FtpServerKindName);

// Over TLS with nobody to ask: a certificate the system does not vouch for is refused with
// its reasons on stderr; once the profile holds its fingerprint the run goes ahead.
class BackupWithoutWindowOverTlsTest : public FtpTlsServerTest, protected ProgramHome {};

TEST_P(BackupWithoutWindowOverTlsTest, AnUnknownCertificateIsRefusedAndAPinnedOneUsed)
{
    const TestCertificate certificate;
    FtpServerFixture server(GetParam(), FtpServerFixture::Tls::Explicit, certificate);
    WriteFile(local / "a.txt", "alpha");
    const std::string profile = ProfileText(server, server.Password(), local.Path(), server.ServerPath("backup"));
    WriteFile(DefaultProfile(), profile);

    const ProgramRun::Result refused = RunProgram({"--backup"});

    // Refused before anything was changed: the status is 1 and, as checked below, not even the
    // backup folder exists on the server. The fingerprint on stderr is the value the profile needs
    // for the second run.
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("サーバーの証明書を確認できません。"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(certificate.Fingerprint()), std::string::npos) << refused.err;
    EXPECT_FALSE(server.Exists("backup"));

    std::string withPin = profile;
    // Inserted before [Folder0], the key lands at the end of the section ahead of it. The text
    // starts from the original profile, so this line is the one difference between the two
    // profiles written. Should ProfileText stop writing [Folder0], find would return npos and
    // insert would throw.
    withPin.insert(withPin.find("[Folder0]"), "Certificate=" + certificate.Fingerprint() + "\n");
    WriteFile(DefaultProfile(), withPin);
    const ProgramRun::Result pinned = RunProgram({"--backup"});

    EXPECT_EQ(pinned.exitStatus, 0) << pinned.err;
    EXPECT_EQ(server.ReadFile("backup/a.txt"), "alpha");
}

INSTANTIATE_TEST_SUITE_P(Servers, BackupWithoutWindowOverTlsTest, TlsFtpServerKinds(), FtpServerKindName);

// The rest needs only one server kind.
class ProgramWithoutDisplayTest : public testing::Test, protected ProgramHome {};

TEST_F(ProgramWithoutDisplayTest, RefusedLoginEndsWithStatusOneAndTheServersTextOnStderr)
{
    FtpServerFixture server;
    WriteFile(local / "a.txt", "alpha");
    // The server is up and everything else in the profile is right, so the wrong password is the
    // one reason to fail.
    WriteFile(DefaultProfile(), ProfileText(server, "wrong", local.Path(), "/backup"));

    const ProgramRun::Result result = RunProgram({"--backup"});

    EXPECT_EQ(result.exitStatus, 1);
    // 530 is the FTP reply code for not being logged in; finding it shows that the server's own
    // reply is passed on.
    EXPECT_NE(result.err.find("530 "), std::string::npos) << result.err;
    // The whole output, compared exactly: no folder or file line comes before the closing one.
    EXPECT_EQ(result.out, "End of Backup\n");
    EXPECT_FALSE(server.Exists("backup"));
}

// A profile copied to another machine without its key: said before any login, naming the key.
TEST_F(ProgramWithoutDisplayTest, AStoredPasswordThatDoesNotOpenEndsWithStatusTwoBeforeAnyLogin)
{
    ScriptedFtpServer server;
    WriteFile(local / "a.txt", "alpha");
    // The password is in its protected form while the fresh home has no key file, so it cannot be
    // opened.
    WriteFile(DefaultProfile(), "[Server]\nName=" + server.Address() +
                                    "\nUser=test\nPass=enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                                    "\nPassive=1\n[Folder0]\nCheck=1\nLocal=" + local.Path() + "\nRemote=/backup\n");

    const ProgramRun::Result result = RunProgram({"--backup"});

    EXPECT_EQ(result.exitStatus, 2);
    // The expected path follows from the profile's: config/Marovinde.INI has its key in
    // config/Marovinde.key.
    EXPECT_NE(result.err.find("鍵ファイル " + home / "config/Marovinde.key" + " がありません"), std::string::npos)
        << result.err;
    // Unlike a refused login, which ends with 1 and still prints the closing line, this ends with
    // 2 before a run begins, so stdout stays empty.
    EXPECT_EQ(result.out, "");
    // The scripted server keeps the commands it receives; an empty list means that not even a user
    // name was sent.
    EXPECT_TRUE(server.Commands().empty());
}

TEST_F(ProgramWithoutDisplayTest, AQuestionOnlyThePersonCanAnswerIsAnsweredNoAndFailsTheRun)
{
    // An empty pair folder over a server copy: the backup asks before the copy goes.
    FtpServerFixture server;
    server.PutFile("backup/precious.txt", "kept");
    // Nothing is written to the local folder, so mirroring it would mean removing precious.txt,
    // the server's one file.
    WriteFile(DefaultProfile(), ProfileText(server, server.Password(), local.Path(), "/backup"));

    const ProgramRun::Result result = RunProgram({"--backup"});

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("ローカルフォルダ " + local.Path() + " は空です。"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("answered No"), std::string::npos) << result.err;
    // The answer No protects the copy, yet the status is 1, so that a caller does not take the run
    // for a finished backup.
    EXPECT_EQ(server.ReadFile("backup/precious.txt"), "kept");
    EXPECT_TRUE(result.out.ends_with("\nEnd of Backup\n")) << result.out;
}

TEST_F(ProgramWithoutDisplayTest, SigtermDuringTheRunStopsItWithStatusOne)
{
    // 64 KiB files read at 256 KiB/s: the whole tree would take about 25 s.
    FtpServerFixture server(FtpServerFixture::Kind::Pyftpdlib, 256 * 1024);
    constexpr int kFiles = 100;
    // Counting from 1000 gives every name four digits, f1000 to f1099, so the names sort in the
    // order of their numbers.
    for (int i = 0; i < kFiles; ++i) WriteFile(local / ("f" + std::to_string(1000 + i)), std::string(64 * 1024, 'x'));
    WriteFile(DefaultProfile(), ProfileText(server, server.Password(), local.Path(), "/backup"));

    ProgramRun run({"--backup"}, NoDisplayEnvironment(home));
    // Waiting for the first Copy line makes sure the signal meets a run under way and not a
    // program still starting.
    ASSERT_TRUE(run.WaitForOutput("Copy "));
    run.Signal(SIGTERM);
    const ProgramRun::Result result = run.Finish();

    // An exit status of its own shows that the program handled the signal and ended by itself; the
    // message names the signal in case it was killed instead.
    EXPECT_EQ(result.exitStatus, 1) << "signal " << result.signal;
    EXPECT_NE(result.err.find("stopping the run"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.ends_with("\nEnd of Backup\n")) << result.out;
    // Stopped at the next step: most of the tree never reached the server.
    EXPECT_LT(Contents(server.DiskPath("backup")).size(), static_cast<std::size_t>(kFiles / 2));
}

TEST_F(ProgramWithoutDisplayTest, AStopDuringTheFirstCopyCountsNoFileCopiedOnTheTerminalNorInTheLogFile)
{
    // 2 MiB read at 256 KiB/s: the copy takes about 8 s.
    FtpServerFixture server(FtpServerFixture::Kind::Pyftpdlib, 256 * 1024);
    WriteFile(local / "big.bin", std::string(2 * 1024 * 1024, 'x'));
    WriteFile(DefaultProfile(), ProfileText(server, server.Password(), local.Path(), "/backup"));

    ProgramRun run({"--backup"}, NoDisplayEnvironment(home), true);
    ASSERT_TRUE(run.WaitForOutput("Copy "));
    // Long enough for the progress line to be drawn during the copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // After about half a second roughly 128 KiB of the 2048 KiB can have been read, so the signal
    // falls inside the first and only copy.
    run.Signal(SIGINT);
    const ProgramRun::Result result = run.Finish();

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("0 files cop"), std::string::npos) << result.err;
    // A file that was begun but not completed must not raise the count in any drawing, the last
    // one included.
    EXPECT_EQ(result.err.find("1 files"), std::string::npos) << result.err;
    const std::string logs = home / ".local/state/Marovinde/logs";
    ASSERT_TRUE(fs::is_directory(logs));
    const fs::directory_iterator record(logs);
    // Reading through an end iterator would be undefined, so an empty log folder has to stop the
    // test here. Directory order is unspecified; taking the first entry works because this home
    // has seen a single run.
    ASSERT_NE(record, fs::directory_iterator());
    const std::string text = ReadFile(record->path().string());
    EXPECT_NE(text.find("Abort Remove "), std::string::npos) << text;
    EXPECT_NE(text.find(": stopped, 0 files copied\n"), std::string::npos) << text;
}

TEST_F(ProgramWithoutDisplayTest, ProfileOptionBacksUpTheOtherProfileWithTheKeyBesideIt)
{
    FtpServerFixture server;
    WriteFile(local / "a.txt", "alpha");
    // The two profiles differ in their remote folder, so the place where a.txt turns up tells
    // which one was used.
    WriteFile(DefaultProfile(), ProfileText(server, server.Password(), local.Path(), "/default"));
    TempDir elsewhere;
    const std::string other = elsewhere / "work.ini";
    WriteFile(other, ProfileText(server, server.Password(), local.Path(), "/work"));

    const ProgramRun::Result result = RunProgram({"--backup", "--profile", other});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(server.ReadFile("work/a.txt"), "alpha");
    EXPECT_FALSE(server.Exists("default"));
    // The run saved the settings as the Backup command does: the password is now stored
    // protected, under a key beside that profile, and the default profile is untouched.
    EXPECT_NE(ReadFile(other).find("Pass=enc1:"), std::string::npos);
    EXPECT_TRUE(PathExists(elsewhere / "work.key"));
    EXPECT_FALSE(PathExists(home / "config/Marovinde.key"));
    // The password still in plain form shows that the default profile was not saved again.
    EXPECT_NE(ReadFile(DefaultProfile()).find("Pass=secret"), std::string::npos);
}

struct UsageCase {
    const char* id;
    std::vector<std::string> arguments;
    const char* errorPart;  // a part of the one line on stderr
};

// GoogleTest finds this by its name and parameter type and uses it to print a failing case;
// without it the struct would be shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.id; }

// The base is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class UsageErrorTest : public ProgramWithoutDisplayTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, EndsWithStatusTwoAndSaysWhy)
{
    const UsageCase& c = GetParam();
    // A profile that backs up nothing, for the profile cases.
    WriteFile(home / "empty.ini", "[Server]\nName=127.0.0.1:1\n[Folder0]\nCheck=1\nLocal=/tmp\nRemote=\n");
    std::vector<std::string> arguments;
    // The table of cases is built before any test has a home, so it holds the word EMPTY, replaced
    // here by the path of the file just written.
    for (const std::string& argument : c.arguments) arguments.push_back(argument == "EMPTY" ? home / "empty.ini" : argument);

    const ProgramRun::Result result = RunProgram(arguments);

    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
    // A line break inside an argument must come out escaped. For "x\nEnd of Backup" stderr shows
    // the four characters \x0A in its place, so the argument cannot produce a line that looks like
    // the log's closing one.
    EXPECT_EQ(result.err.find("\nEnd of Backup"), std::string::npos) << "no line of an argument's own";
}

// The cases cover both ways of giving a value, "--profile FILE" and "--profile=FILE". The missing
// default profile needs no preparation, as a fresh home has none. The ids become part of the test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    testing::Values(UsageCase{"unknown_option", {"--backpu"}, "unknown option '--backpu'"},
                    UsageCase{"stray_argument", {"--backup", "now"}, "unexpected argument 'now'"},
                    UsageCase{"dry_run_alone", {"--dry-run"}, "--dry-run goes with --backup"},
                    UsageCase{"profile_without_file", {"--backup", "--profile"}, "--profile needs a file"},
                    UsageCase{"restore_refused", {"--restore"}, "--restore needs the window"},
                    UsageCase{"missing_default_profile", {"--backup"}, "cannot read the profile"},
                    UsageCase{"profile_is_a_folder", {"--backup", "--profile=/tmp"}, "not a regular file"},
                    UsageCase{"no_pair_to_back_up", {"--backup", "--profile", "EMPTY"}, "no folder pair to back up"},
                    UsageCase{"argument_with_line_break", {"--backup", "x\nEnd of Backup"},
                              "unexpected argument 'x\\x0AEnd of Backup'"},
                    UsageCase{"profile_with_line_break", {"--backup", "--profile", "/none\r\nEnd of Backup"},
                              "cannot read the profile /none\\x0D\\x0AEnd of Backup"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.id); });

TEST_F(ProgramWithoutDisplayTest, HelpAndVersionInTheUsualForm)
{
    // No profile exists in this home, so both options must be answered without reading one.
    const ProgramRun::Result help = RunProgram({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: Marovinde [--profile FILE]\n")) << help.out;
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);

    const ProgramRun::Result version = RunProgram({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "Marovinde 1.0.0.1\n");
}

TEST_F(ProgramWithoutDisplayTest, WindowWithoutADisplaySaysSoInOneLineAndEndsWithStatusOne)
{
    std::map<std::string, std::string> environment = NoDisplayEnvironment(home);
    // Without this variable Qt has to choose its platform itself, as in a normal start of the
    // window, and finds no display. The next one would make Qt write plugin details to stderr,
    // where exactly one line is expected.
    environment.erase("QT_QPA_PLATFORM");
    environment.erase("QT_DEBUG_PLUGINS");
    // Tried with and without a profile. other.ini is never written, so the missing display must be
    // what is reported, not the missing file.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--profile", home / "other.ini"}}) {
        ProgramRun run(arguments, environment);
        const ProgramRun::Result result = run.Finish();
        EXPECT_EQ(result.exitStatus, 1) << "signal " << result.signal;
        EXPECT_EQ(result.err, "Marovinde: no display; a backup without a window: Marovinde --backup\n");
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
