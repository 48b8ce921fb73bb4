// The Backup, Restore and Exit commands: run state, step order, jobs, failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/LoopbackPort.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"

namespace {

constexpr int kServerControls[] = {ids::kServer, ids::kUser, ids::kPassword, ids::kPassive, ids::kKanji};

long Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

class RunControllerTest : public testing::Test {
protected:
    // Expects the five controls to be disabled in order and then enabled in the same order, with
    // no further call. The list is compared whole, so the callers clear the view's records just
    // before they give the command.
    void ExpectServerControlsLockedThenFreed()
    {
        std::vector<std::pair<int, bool>> expected;
        for (int id : kServerControls) expected.emplace_back(id, false);
        for (int id : kServerControls) expected.emplace_back(id, true);
        EXPECT_EQ(harness.view.EnableCalls(), expected);
    }
    std::string Profile() { return ReadFile(harness.dialog.ProfilePath()); }

    TempDir local;
    DialogHarness harness;
};

TEST_F(RunControllerTest, NoUsablePairStillRunsEveryStepOfTheCommand)
{
    // None of the pairs below is usable, so no job should connect to this address; a failed
    // attempt would show in the box list, which has to stay empty.
    harness.EnterServer("127.0.0.1:1", "someone", "pw");
    harness.EnterPair(0, local.Path(), "", true);    // no server folder
    harness.EnterPair(1, local.Path(), "/r", false);  // not enabled
    harness.EnterPair(2, "", "/r", true);             // no local folder
    harness.view.SetBarPos(ids::PairBar(3), 7);
    // Drops what the setup itself recorded, so that the six bar calls counted below, the pair bars
    // first and the file bar last, are the command's own.
    harness.view.ClearRecords();

    harness.dialog.OnCommand(ids::kOk);

    ExpectServerControlsLockedThenFreed();
    std::vector<ScriptedView::BarCall> bars = harness.view.BarCalls();
    // Stops here on a wrong count, because the checks below index up to bars[5].
    ASSERT_EQ(bars.size(), 6u);
    for (int i = 0; i < kPairs; ++i) {
        EXPECT_EQ(bars[i].id, ids::PairBar(i));
        EXPECT_FALSE(bars[i].isRange);
        EXPECT_EQ(bars[i].value, 0);
    }
    EXPECT_EQ(bars[5].id, ids::kFileBar);
    EXPECT_EQ(bars[5].value, 0);
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"End of Backup"}));
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
    EXPECT_NE(Profile().find("127.0.0.1:1"), std::string::npos) << "the settings are saved first";
}

TEST_F(RunControllerTest, RefusedConnectionShowsOneBoxAndStopsTheRun)
{
    const RefusingLoopbackPort refusing;
    const std::string address = "127.0.0.1:" + std::to_string(refusing.Port());
    harness.EnterServer(address, "someone", "pw");
    harness.EnterPair(0, local.Path(), "/first");
    harness.EnterPair(2, local.Path(), "/third");
    // Old figures are planted so that the empty texts found afterwards must come from the run and
    // not from a fresh dialog.
    harness.view.SetText(ids::kTotal, "old total");
    harness.view.SetText(ids::kSpeed, "old speed");
    harness.view.ClearRecords();

    harness.dialog.OnCommand(ids::kOk);

    // Pair 3 would have shown a second box.
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_NE(harness.view.Infos()[0].find("接続を拒否されました"), std::string::npos) << harness.view.Infos()[0];
    EXPECT_NE(harness.view.Infos()[0].find(address), std::string::npos) << harness.view.Infos()[0];
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"End of Backup"}));
    EXPECT_EQ(harness.view.GetText(ids::kTotal), "") << "the job empties the figures before connecting";
    EXPECT_EQ(harness.view.GetText(ids::kSpeed), "");
    ExpectServerControlsLockedThenFreed();
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
}

TEST_F(RunControllerTest, BlankServerFolderIsNotEmpty)
{
    // Nothing needs to be served: the refused connection gives one box, and that box is the proof
    // that a folder of a single blank counted as filled in.
    const RefusingLoopbackPort refusing;
    harness.EnterServer("127.0.0.1:" + std::to_string(refusing.Port()), "someone", "pw");
    harness.EnterPair(1, local.Path(), " ");
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_EQ(harness.view.Infos().size(), 1u) << "the pair is attempted";
}

// A server folder typed with a trailing "/" names the same folder as without it; the root
// "/" stays the root.
struct ServerFolderCase {
    const char* id;
    const char* typed;
    const char* walked;  // as the walk logs it
    const char* onDisk;  // where the file lands under the server's root
};

// "/backup/deep//" loses both slashes and becomes "/backup/deep". "//" consists of nothing but
// trailing slashes, so stripping has to stop at one and leave "/", or the root would turn into an
// empty folder name and the pair would count as unusable.
const ServerFolderCase kServerFolders[] = {
    {"trailing_slash", "/backup/", "CheckDir /backup", "backup/a.txt"},
    {"several_trailing_slashes", "/backup/deep//", "CheckDir /backup/deep", "backup/deep/a.txt"},
    {"root", "/", "CheckDir /", "a.txt"},
    {"root_typed_twice", "//", "CheckDir /", "a.txt"},
};

class ServerFolderForm : public RunControllerTest, public testing::WithParamInterface<ServerFolderCase> {
protected:
    FtpServerFixture server;
};

TEST_P(ServerFolderForm, ABackupAndARestoreUseTheFolderWithoutItsTrailingSlash)
{
    WriteFile(local / "a.txt", "a");
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), GetParam().typed);
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{});
    // The walk logs the pair's top folder before anything else, so the first line shows the folder
    // name that was really used.
    EXPECT_EQ(harness.view.LogLines().front(), GetParam().walked);
    EXPECT_EQ(server.ReadFile(GetParam().onDisk), "a");

    harness.dialog.OnRestore();
    EXPECT_EQ(harness.view.Infos(), std::vector<std::string>{});
    EXPECT_EQ(harness.view.LogLines().back(), "End of Restor");
    // The slash is taken off for the run alone; writing the shortened form back would change what
    // the user typed.
    EXPECT_EQ(harness.dialog.m_strRemote[0], GetParam().typed) << "the setting stays as typed";
}

INSTANTIATE_TEST_SUITE_P(RunController, ServerFolderForm, testing::ValuesIn(kServerFolders),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(RunControllerTest, BackupsKeepTheLogAndRestoresStartItAfresh)
{
    // With no server and no pair entered, a command logs just its closing line. Two backups
    // therefore leave two lines, while the second restore wipes the line of the first along with
    // those of the backups.
    harness.dialog.OnCommand(ids::kOk);
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"End of Backup", "End of Backup"}));
    harness.dialog.OnCommand(ids::kRestore);
    harness.dialog.OnCommand(ids::kRestore);
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"End of Restor"}));
}

TEST_F(RunControllerTest, ExitWhileIdleSavesAndEndsTheDialog)
{
    harness.EnterServer("ftp.example", "someone", "pw");
    harness.dialog.OnCommand(ids::kCancel);
    // Exit takes this path in the idle state alone; during a run the same button stops the run and
    // leaves the dialog open, as the scripted tests below check.
    EXPECT_EQ(harness.view.EndResult(), ids::kCancel);
    EXPECT_NE(Profile().find("ftp.example"), std::string::npos);
}

// Against a scripted server, which records every command it receives.
class RunControllerScriptedTest : public RunControllerTest {
protected:
    // Logs in with the user and password the scripted server accepts; a test that wants a refusal
    // enters the server again with other values.
    void SetUp() override { harness.EnterServer(server.Address(), "test", "secret"); }
    // Returns the commands received after the given login, counted from 1 by the PASS commands.
    // With fewer logins the result is empty, and a loop over it checks nothing, so the caller also
    // has to check the number of logins.
    std::vector<std::string> CommandsAfterLogin(int login)
    {
        const std::vector<std::string> all = server.Commands();
        int seen = 0;
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (it->starts_with("PASS") && ++seen == login) return std::vector<std::string>(it + 1, all.end());
        }
        return {};
    }

    ScriptedFtpServer server;
};

TEST_F(RunControllerScriptedTest, ExitDuringARunLetsTheNextJobConnectButDoNothing)
{
    // 20 times 16,384 is 327,680 bytes. The upload has to be still under way when the Exit click
    // lands, or there would be no partial copy to remove.
    WriteFile(local / "big.bin", std::string(20 * 16384, 'x'));
    TempDir second;
    WriteFile(second / "two.txt", "2");
    harness.EnterPair(0, local.Path(), "/one");
    harness.EnterPair(1, second.Path(), "/two");
    harness.EnterPair(2, second.Path(), "/three");
    // The click waits until the newest log line is a "Copy " line, which places it inside the
    // first pair's upload and not in its walk or login.
    harness.view.PressWhen(
        [&] {
            const std::vector<std::string> log = harness.view.LogLines();
            return !log.empty() && log.back().starts_with("Copy ");
        },
        ids::kCancel);

    harness.dialog.OnCommand(ids::kOk);

    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(Count(commands, "USER "), 2) << "pair 2 logs in, pair 3 is never reached";
    // Count compares prefixes letter by letter, so the part of the temporary name that changes
    // from run to run is first masked to "*".
    EXPECT_EQ(Count(MaskTemporaryTokens(commands), "DELE //.big.bin.~marovinde-*"), 1) << "the partial copy is removed";
    EXPECT_EQ(Count(commands, "DELE //big.bin"), 0) << "the previous copy stays";
    // The second job may still log in and take its leave, but none of the commands that walk,
    // create folders or upload may follow.
    for (const std::string& command : CommandsAfterLogin(2)) {
        EXPECT_FALSE(command.starts_with("CWD") || command.starts_with("MKD") || command.starts_with("LIST") ||
                     command.starts_with("STOR"))
            << command;
    }
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
    // No end result: Exit pressed during a run stops the run and does not close the dialog.
    EXPECT_FALSE(harness.view.EndResult().has_value());
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
}

TEST_F(RunControllerScriptedTest, CommandsDuringARunAreIgnored)
{
    WriteFile(local / "a.txt", "a");
    harness.EnterPair(0, local.Path(), "/one");
    // Both clicks wait for the running state and so arrive inside the run that OnCommand starts
    // below. A nested or queued second run would show as another "USER " or another "End of "
    // line.
    harness.view.PressWhen([&] { return harness.dialog.m_nRunState == kRunRunning; }, ids::kOk);
    harness.view.PressWhen([&] { return harness.dialog.m_nRunState == kRunRunning; }, ids::kRestore);

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(Count(server.Commands(), "USER "), 1);
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_EQ(Count(log, "End of "), 1);
    EXPECT_EQ(log.back(), "End of Backup");
}

TEST_F(RunControllerScriptedTest, ClicksInThePumpBeforeTheFirstPairFindTheRunStarted)
{
    WriteFile(local / "a.txt", "a");
    harness.EnterPair(0, local.Path(), "/one");
    // The command's own pump, before any pair: Backup must not nest a second run, and Exit
    // must stop this one instead of closing the window over it.
    const int firstPump = harness.view.PumpCount() + 1;
    harness.view.PressAtPump(firstPump, ids::kOk);
    // If the run state were set after this pump, the click would find the dialog idle and end it,
    // as in ExitWhileIdleSavesAndEndsTheDialog.
    harness.view.PressAtPump(firstPump, ids::kCancel);

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_FALSE(harness.view.EndResult().has_value()) << "the window stays open";
    EXPECT_EQ(Count(server.Commands(), "USER "), 1) << "one run, whose job connects";
    EXPECT_EQ(Count(server.Commands(), "STOR "), 0) << "and whose walk does nothing";
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"End of Backup"}));
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
}

TEST_F(RunControllerScriptedTest, FailureNoJobHandlesStillClosesTheRun)
{
    WriteFile(local / "a.txt", "a");
    harness.EnterPair(0, local.Path(), "/one");
    bool thrown = false;
    // The predicate serves as a hook into the pump: it returns false, so the button is never
    // pressed, and its one effect is to throw out of a wait.
    harness.view.PressWhen(
        [&] {
            // Inside the job, once its walk has begun: the session is open by then, and the
            // throw comes from whichever of its waits pumps next, a listing's included.
            if (!thrown && harness.dialog.m_nRunState == kRunRunning && !harness.view.LogLines().empty()) {
                // Set before the throw so that it happens once; the pumps made while the run is
                // being closed must get through.
                thrown = true;
                throw std::runtime_error("out of luck");
            }
            return false;
        },
        ids::kOk);
    harness.view.ClearRecords();

    harness.dialog.OnCommand(ids::kOk);

    // Without the throw the checks below would pass or fail for other reasons, so the test ends
    // here in that case.
    ASSERT_TRUE(thrown);
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
    EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
    ExpectServerControlsLockedThenFreed();
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"out of luck"})) << "shown, not lost";
    EXPECT_EQ(server.Commands().back(), "QUIT") << "the session is closed";
    EXPECT_TRUE(harness.dialog.m_pScanDone->IsSet()) << "the size scan has been waited for";
}

// A server that accepts and then says nothing: Exit ends the wait at once (the job's own
// timeouts are a minute long), the run closes, and the stop the user asked for shows no box.
class SilentServerTest : public RunControllerScriptedTest, public testing::WithParamInterface<const char*> {};

TEST_P(SilentServerTest, ExitEndsTheWaitWithoutABox)
{
    const std::string silentAt = GetParam();
    // Written by the server's handler and read by the view's predicate, hence atomic.
    std::atomic<bool> waitedFor{false};
    const ScriptedFtpServer::Handler silence = [&](ScriptedFtpServer::Session& s, const std::string&) {
        waitedFor = true;
        s.Hang();
    };
    // The greeting is sent before any command arrives, so it has a hook of its own; the other
    // values name the command after which the server falls silent.
    if (silentAt == "greeting")
        server.OnGreeting(silence);
    else
        server.On(silentAt, silence);
    WriteFile(local / "a.txt", "a");
    harness.EnterPair(0, local.Path(), "/one");
    // Exit is pressed once the server has gone quiet and not before, so the click lands in the
    // very wait that the parameter names.
    harness.view.PressWhen([&] { return waitedFor.load(); }, ids::kCancel);

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(waitedFor);
    // The broken wait ends the job much as a lost connection would, but a stop the user asked for
    // must not be reported as an error.
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
    EXPECT_EQ(harness.dialog.m_nRunState.load(), kRunIdle);
}

// The values run through a job in order: connecting, login, changing folder, listing, upload. They
// also serve as test names, so they have to stay plain letters.
INSTANTIATE_TEST_SUITE_P(Waits, SilentServerTest, testing::Values("greeting", "PASS", "CWD", "LIST", "STOR"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(RunControllerScriptedTest, RefusedLoginShowsTheServersReply)
{
    // Replaces the login from SetUp. The password is a word that the server's reply does not
    // contain, so finding it in the box would mean that the password had leaked.
    harness.EnterServer(server.Address(), "test", "wrong");
    harness.EnterPair(0, local.Path(), "/one");
    harness.dialog.OnCommand(ids::kOk);
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_NE(harness.view.Infos()[0].find("530 Login incorrect."), std::string::npos) << harness.view.Infos()[0];
    EXPECT_EQ(harness.view.Infos()[0].find("wrong"), std::string::npos) << "no password in the box";
}

TEST_F(RunControllerScriptedTest, LongFailureTextIsCutToTheBoxTextBuffer)
{
    // A refusal of many lines: its text is longer than the 1,024 bytes (the zero
    // included) the job reads it into, and a three-byte "あ" straddles the cut.
    std::string description = "530-Login refused.";
    while (description.size() < 1022) description += "\n530-" + std::string(40, 'x');
    description.resize(1022);
    description += "あ and the rest of a long reply";
    description += "\n530 End.";
    std::string raw;
    // Turns the line breaks into the CR LF that FTP replies use. For the last line find gives
    // npos, min takes the size instead, and start then lies past the end, which ends the loop.
    for (std::size_t start = 0; start < description.size();) {
        const std::size_t end = std::min(description.find('\n', start), description.size());
        raw += description.substr(start, end - start) + "\r\n";
        start = end + 1;
    }
    // The reply is captured by value, so the handler holds its own copy however long the server
    // keeps it.
    server.On("PASS", [raw](ScriptedFtpServer::Session& s, const std::string&) { s.Send(raw); });
    harness.EnterPair(0, local.Path(), "/one");

    harness.dialog.OnCommand(ids::kOk);

    // The cut falls before the character it would split.
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{description.substr(0, 1022)}));
}

}  // namespace
