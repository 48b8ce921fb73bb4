// Passive data connections asked for ahead of their transfer: each transfer takes the port
// asked with the end of the one before; a port the server let go of since is asked for
// afresh and the transfer goes as it would have; a stop leaves the connection in order.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TlsTestHelpers.h"
#include "ftp/FtpControlChannel.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "support/FtpServer.h"
#include "support/InternetErrors.h"
#include "support/LoopbackPort.h"
#include "support/RecordingRelay.h"
#include "support/ScriptedFtpServer.h"
#include "support/StopSwitch.h"

namespace {

using Session = ScriptedFtpServer::Session;
using Kind = FtpServerFixture::Kind;
using tls_test::ReadWhole;
using tls_test::WriteWhole;
using namespace std::chrono_literals;

// Stored under a temporary name and renamed into place, as a backup stores a file.
void Store(CFtpConnection& connection, const std::string& name, const std::string& content)
{
    WriteWhole(connection, name + ".tmp", content);
    ASSERT_TRUE(connection.Rename(name + ".tmp", name));
}

void Answer229(Session& s, int port)
{
    s.Send("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
}

class FtpDataAheadTest : public ::testing::Test {
protected:
    CFtpConnection& Connect(FtpTimeouts timeouts = FtpTimeouts{5s, 5s})
    {
        m_pSession = std::make_unique<CInternetSession>("Marovinde", timeouts);
        m_pSession->SetWaitHook(m_hook.Hook());
        return *m_pSession->GetFtpConnection(m_server.Address(), "test", "secret", 0, true);
    }
    std::vector<std::string> CommandsAfterLogin() const
    {
        std::vector<std::string> commands = m_server.Commands();
        const auto pass = std::find(commands.begin(), commands.end(), "PASS secret");
        commands.erase(commands.begin(), pass == commands.end() ? pass : pass + 1);
        return commands;
    }

    ScriptedFtpServer m_server;  // outlives the session
    StopSwitch m_hook;
    std::unique_ptr<CInternetSession> m_pSession;
};

TEST_F(FtpDataAheadTest, EachTransferTakesThePortAskedAtTheEndOfTheOneBefore)
{
    m_server.SetFile("x", "xx");
    m_server.SetFile("y", std::string(100000, 'y'));
    m_server.SetListing("-rw-r--r-- 1 u g 2 Jan  5  2020 x\r\n");
    CFtpConnection& connection = Connect();

    Store(connection, "a", "first");
    Store(connection, "b", "second");
    EXPECT_EQ(ReadWhole(connection, "x"), "xx");
    EXPECT_EQ(ReadWhole(connection, "y"), std::string(100000, 'y'));
    CFtpFileFind finder(connection);
    EXPECT_TRUE(finder.FindFile());
    finder.Close();
    m_pSession->Close();

    EXPECT_EQ(m_server.StoredFile("a"), "first");
    EXPECT_EQ(m_server.StoredFile("b"), "second");
    // A store's port rides with its rename, which follows its closing reply; a retrieve's
    // goes as its data ends. The first transfer of the connection asks for its own.
    EXPECT_EQ(CommandsAfterLogin(),
              (std::vector<std::string>{"TYPE I", "EPSV", "STOR a.tmp", "RNFR a.tmp", "RNTO a", "EPSV",
                                        "STOR b.tmp", "RNFR b.tmp", "RNTO b", "EPSV", "RETR x", "EPSV", "RETR y",
                                        "EPSV", "FEAT", "LIST -a", "EPSV", "QUIT"}));
}

// Nothing is sent while the server may still be in a transfer: a store's next command waits
// for its closing reply, a retrieve's until the server has ended the data. (A server that
// reads commands during a transfer would take an EPSV then for the end of it.)
TEST_F(FtpDataAheadTest, NothingIsSentWhileTheServerIsInATransfer)
{
    std::vector<std::string> heardDuring;
    m_server.On("STOR", [&](Session& s, const std::string& name) {
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        s.ReceiveAllData();
        s.CloseData();
        if (s.ControlHasInput(100))
            heardDuring.push_back(name);
        s.Reply(226, "Transfer complete.");
    });
    m_server.On("RNFR", [](Session& s, const std::string&) { s.Reply(350, "Ready for RNTO."); });
    m_server.On("RNTO", [](Session& s, const std::string&) { s.Reply(250, "Renamed."); });
    m_server.On("RETR", [&](Session& s, const std::string& name) {
        s.Reply(150, "Opening data connection.");
        s.OpenData();
        s.SendData(std::string(100000, 'r'));
        if (s.ControlHasInput(100))
            heardDuring.push_back(name);
        s.CloseData();
        s.Reply(226, "Transfer complete.");
    });
    CFtpConnection& connection = Connect();

    for (const char* name : {"a", "b", "c"}) {
        Store(connection, name, std::string(50000, 's'));
        EXPECT_EQ(ReadWhole(connection, name).size(), 100000u);
    }

    EXPECT_TRUE(heardDuring.empty()) << testing::PrintToString(heardDuring);
    const std::vector<std::string> commands = m_server.Commands();
    EXPECT_GE(std::count(commands.begin(), commands.end(), "EPSV"), 6)
        << "the ports were asked ahead all the same";
}

// What the server does to the port asked ahead (the second EPSV of the connection), and what
// the store that was to take it sees instead.
struct LostPortCase {
    const char* id;
    std::function<void(Session&, int refusingPort)> answerAhead;
    bool refuseNextStore = false;  // the store on the port made ahead is answered 425
    std::chrono::milliseconds preparedAge{15000};
};

void PrintTo(const LostPortCase& c, std::ostream* out)
{
    *out << c.id;
}

class FtpLostPortTest : public FtpDataAheadTest, public ::testing::WithParamInterface<LostPortCase> {};

// The store goes all the same, on a port asked for afresh.
TEST_P(FtpLostPortTest, TheTransferAsksAfreshAndGoes)
{
    const LostPortCase& c = GetParam();
    const RefusingLoopbackPort refusing;
    int epsvs = 0;
    m_server.On("EPSV", [&](Session& s, const std::string&) {
        if (++epsvs == 2) {
            c.answerAhead(s, refusing.Port());
            return;
        }
        Answer229(s, s.ListenForData());
    });
    int stores = 0;
    m_server.On("STOR", [&](Session& s, const std::string& name) {
        if (++stores == 2 && c.refuseNextStore) {
            s.Reply(425, "Use PORT or PASV first.");
            return;
        }
        s.Reply(150, "Ok to send data.");
        if (!s.OpenData()) {
            s.RefuseData();
            return;
        }
        const std::string content = s.ReceiveAllData();
        s.CloseData();
        s.Reply(226, content == name.substr(0, 1) + " content" ? "Transfer complete." : "Mixed up data.");
    });
    FtpTimeouts timeouts{5s, 5s};
    timeouts.preparedAge = c.preparedAge;
    CFtpConnection& connection = Connect(timeouts);

    ASSERT_NO_THROW(WriteWhole(connection, "a", "a content"));
    ASSERT_TRUE(connection.SetCurrentDirectory("/"));  // the first command after a transfer asks ahead
    // Answered once the server has done with the port what the case says.
    ASSERT_EQ(connection.Channel().Command("NOOP").code, 200);
    ASSERT_NO_THROW(WriteWhole(connection, "b", "b content")) << testing::PrintToString(CommandsAfterLogin());

    const std::vector<std::string> commands = CommandsAfterLogin();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.back(), "STOR b");
    EXPECT_EQ(commands[commands.size() - 2], "EPSV") << "asked afresh just before";
    EXPECT_TRUE(connection.Remove("a")) << "the connection goes on";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpLostPortTest,
    ::testing::Values(
        LostPortCase{"closed_by_the_server",
                     [](Session& s, int) {
                         Answer229(s, s.ListenForData());
                         s.OpenData();
                         s.CloseData();
                     }},
        LostPortCase{"reset_by_the_server",
                     [](Session& s, int) {
                         Answer229(s, s.ListenForData());
                         s.OpenData();
                         s.ResetData();
                     }},
        LostPortCase{"nobody_listens_there", [](Session& s, int refusingPort) { Answer229(s, refusingPort); }},
        LostPortCase{"let_go_of_by_the_time_of_the_store",
                     [](Session& s, int) { Answer229(s, s.ListenForData()); }, true},
        LostPortCase{"too_old_to_trust", [](Session& s, int) { Answer229(s, s.ListenForData()); }, false, 0ms}),
    [](const ::testing::TestParamInfo<LostPortCase>& info) { return std::string(info.param.id); });

// A server that refuses or garbles the EPSV asked ahead is not asked ahead again; every
// transfer then asks for its own port, as before.
TEST_F(FtpDataAheadTest, ARefusedAskAheadIsNotRepeated)
{
    int epsvs = 0;
    m_server.On("EPSV", [&](Session& s, const std::string&) {
        if (++epsvs == 2)
            s.Reply(500, "Not now.");
        else
            Answer229(s, s.ListenForData());
    });
    CFtpConnection& connection = Connect();

    Store(connection, "a", "1");
    Store(connection, "b", "2");
    Store(connection, "c", "3");
    m_pSession->Close();

    EXPECT_EQ(m_server.StoredFile("c"), "3");
    EXPECT_EQ(CommandsAfterLogin(),
              (std::vector<std::string>{"TYPE I", "EPSV", "STOR a.tmp", "RNFR a.tmp", "RNTO a", "EPSV", "EPSV",
                                        "STOR b.tmp", "RNFR b.tmp", "RNTO b", "EPSV", "STOR c.tmp", "RNFR c.tmp",
                                        "RNTO c", "QUIT"}));
}

// A store refused, or failing at its closing reply, is not renamed and asks nothing ahead; the
// next store goes on a port of its own.
TEST_F(FtpDataAheadTest, AFailedStoreAsksNothingAheadAndTheNextGoes)
{
    int stores = 0;
    m_server.On("STOR", [&](Session& s, const std::string&) {
        ++stores;
        if (stores == 2) {
            s.Reply(553, "Could not create file.");
            return;
        }
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        s.ReceiveAllData();
        s.CloseData();
        s.Reply(stores == 3 ? 451 : 226, stores == 3 ? "Failure writing to local file." : "Transfer complete.");
    });
    m_server.On("RNFR", [](Session& s, const std::string&) { s.Reply(350, "Ready for RNTO."); });
    m_server.On("RNTO", [](Session& s, const std::string&) { s.Reply(250, "Renamed."); });
    CFtpConnection& connection = Connect();

    Store(connection, "a", "1");
    EXPECT_TRUE(Raised([&] { WriteWhole(connection, "b.tmp", "2"); }).IsConnectionUsable());
    EXPECT_TRUE(Raised([&] { WriteWhole(connection, "c.tmp", "3"); }).IsConnectionUsable());
    EXPECT_TRUE(connection.Remove("c.tmp"));
    Store(connection, "d", "4");
    m_pSession->Close();

    EXPECT_EQ(CommandsAfterLogin(),
              (std::vector<std::string>{"TYPE I", "EPSV", "STOR a.tmp", "RNFR a.tmp", "RNTO a", "EPSV",
                                        "STOR b.tmp", "EPSV", "STOR c.tmp", "DELE c.tmp", "EPSV", "STOR d.tmp",
                                        "RNFR d.tmp", "RNTO d", "EPSV", "QUIT"}));
}

// A stop while a retrieve's closing reply is awaited, with the port asked at its end of data
// still unanswered: the stop ends the wait, and the next command reads both replies first.
TEST_F(FtpDataAheadTest, AStopDuringTheClosingReplyLeavesBothRepliesToTheNextCommand)
{
    int retrieves = 0;
    m_server.On("RETR", [&](Session& s, const std::string&) {
        s.Reply(150, "Opening data connection.");
        s.OpenData();
        s.SendData("data");
        s.CloseData();
        // Once the client has seen the end of the data (it asks ahead then), the stop comes
        // during its wait for the 226.
        if (++retrieves == 1 && s.ControlHasInput(10000))
            m_hook.StopAndAwaitSeen();
        s.Reply(226, "Transfer complete.");
    });
    m_server.SetFile("x", "data");
    m_server.SetFile("y", "data");
    CFtpConnection& connection = Connect();

    const CInternetException stopped = Raised([&] { ReadWhole(connection, "x"); });
    EXPECT_TRUE(stopped.IsAbandoned());
    EXPECT_TRUE(stopped.IsConnectionUsable());
    EXPECT_TRUE(connection.Remove("part"));
    EXPECT_EQ(ReadWhole(connection, "y"), "data");
    m_pSession->Close();

    // The retrieve after the stop takes the port asked before it; a stopped run asks
    // nothing more ahead.
    EXPECT_EQ(CommandsAfterLogin(),
              (std::vector<std::string>{"TYPE I", "EPSV", "RETR x", "EPSV", "DELE part", "RETR y", "QUIT"}));
}

// The real servers keep the port asked ahead across the commands a walk sends between its
// transfers, through a backup and a restore in one connection.
class FtpDataAheadRealServerTest : public ::testing::TestWithParam<Kind> {};

TEST_P(FtpDataAheadRealServerTest, ABackupAndARestoreInOneConnectionTakeEveryPortAskedAhead)
{
    const std::string why = FtpServerFixture::Unavailable(GetParam());
    if (!why.empty())
        GTEST_SKIP() << why;
    FtpServerFixture server(GetParam());
    RecordingRelay wire(server.Port());
    CInternetSession session("Marovinde", FtpTimeouts{5s, 10s});
    CFtpConnection& connection =
        *session.GetFtpConnection(wire.Address(), server.User(), server.Password(), 0, true);
    ASSERT_TRUE(connection.SetCurrentDirectory(server.ServerRoot()));
    constexpr int kFiles = 12;
    const auto content = [](int i) { return std::string(static_cast<std::size_t>(100 + i * 3000), static_cast<char>('a' + i)); };

    int transfers = 0;
    for (int i = 0; i < kFiles; ++i, ++transfers)
        Store(connection, "f" + std::to_string(i), content(i));
    // What a walk sends between transfers.
    ASSERT_TRUE(connection.CreateDirectory("sub"));
    ASSERT_TRUE(connection.SetCurrentDirectory("sub"));
    std::string current;
    ASSERT_TRUE(connection.GetCurrentDirectory(current));
    ASSERT_TRUE(connection.SetCurrentDirectory(server.ServerRoot()));
    EXPECT_EQ(connection.Channel().Command("MDTM", "f0").code, 213);
    ASSERT_TRUE(connection.Rename("f0", "g0"));
    ASSERT_TRUE(connection.Remove("g0"));
    ASSERT_TRUE(connection.RemoveDirectory("sub"));
    Store(connection, "f0", content(0));
    ++transfers;
    for (int i = 0; i < kFiles; ++i, ++transfers)
        EXPECT_EQ(ReadWhole(connection, "f" + std::to_string(i)), content(i)) << i;
    CFtpFileFind finder(connection);
    EXPECT_TRUE(finder.FindFile());
    finder.Close();
    ++transfers;
    session.Close();

    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(server.ReadFile("f" + std::to_string(i)), content(i)) << i;
    // One EPSV for the first transfer and one asked at the end of each: none asked afresh.
    const std::string sent = wire.ClientBytes();
    int epsvs = 0;
    for (std::size_t at = sent.find("EPSV\r\n"); at != std::string::npos; at = sent.find("EPSV\r\n", at + 1))
        ++epsvs;
    EXPECT_EQ(epsvs, transfers + 1) << sent;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpDataAheadRealServerTest,
                         ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::PureFtpd, Kind::ProFtpd),
                         FtpServerKindName);

// pyftpdlib gives up a passive port nobody connected to and says so unasked, "421 Passive data
// channel timed out." (after 30 s; here 1 s, the client's own bound 300 ms): a connection
// that sat idle with a port asked ahead, as a further connection waits for its next file,
// goes on all the same.
struct IdlePortCase {
    const char* id;
    bool retrieveFirst;  // else a store: its port is asked with the rename and made at once
    std::chrono::milliseconds idleBeforeCommand;  // then a CWD, which reads the port's reply
    std::chrono::milliseconds idleAfterCommand;
};

void PrintTo(const IdlePortCase& c, std::ostream* out)
{
    *out << c.id;
}

class FtpIdlePortTest : public ::testing::TestWithParam<IdlePortCase> {};

TEST_P(FtpIdlePortTest, TheNextTransferGoesAfterTheServerGaveThePortUp)
{
    const IdlePortCase& c = GetParam();
    const std::string why = FtpServerFixture::Unavailable(Kind::Pyftpdlib);
    if (!why.empty())
        GTEST_SKIP() << why;
    FtpServerFixture::Limits limits;
    limits.passivePortSeconds = 1;
    const FtpServerFixture server(limits);
    server.PutFile("x", "xx");
    FtpTimeouts timeouts{5s, 5s};
    timeouts.preparedAge = 300ms;
    CInternetSession session("Marovinde", timeouts);
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), server.User(), server.Password(), 0, true);

    if (c.retrieveFirst)
        EXPECT_EQ(ReadWhole(connection, "x"), "xx");
    else
        Store(connection, "a", "first");
    std::this_thread::sleep_for(c.idleBeforeCommand);
    ASSERT_TRUE(connection.SetCurrentDirectory("/"));
    std::this_thread::sleep_for(c.idleAfterCommand);
    ASSERT_NO_THROW(Store(connection, "b", "second"));
    EXPECT_EQ(ReadWhole(connection, "b"), "second") << "the connection goes on";
    session.Close();
    EXPECT_EQ(server.ReadFile("b"), "second");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpIdlePortTest,
    ::testing::Values(IdlePortCase{"retrieve_then_idle_past_the_servers_bound", true, 1500ms, 0ms},
                      // The port's reply read late, before the server gave it up: it is let
                      // go of then, so the server does not speak of it later.
                      IdlePortCase{"retrieve_then_a_command_then_idle_past_the_servers_bound", true, 500ms, 1000ms},
                      IdlePortCase{"store_then_idle_past_the_servers_bound", false, 1500ms, 0ms}),
    [](const ::testing::TestParamInfo<IdlePortCase>& info) { return std::string(info.param.id); });

}  // namespace
