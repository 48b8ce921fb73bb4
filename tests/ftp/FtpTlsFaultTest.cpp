// FTP over TLS against the scripted server: the commands in their order, and the faults a
// real server does not make on cue (a handshake that never comes, PROT P refused, a data
// connection whose session is not resumed, a reply slipped in before the handshake).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftp/FtpConnection.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "ftp/InternetFile.h"
#include "ftp/InternetSession.h"
#include "support/ScriptedFtpServer.h"
#include "support/StopSwitch.h"
#include "support/TestCertificate.h"
#include "TlsTestHelpers.h"

namespace {

using namespace std::chrono_literals;

using tls_test::Failure;
using tls_test::ReadWhole;

class FtpTlsFaultTest : public testing::Test {
protected:
    FtpTlsFaultTest()
    {
        m_server.EnableTls(m_certificate);
        m_server.SetListing("-rw-r--r-- 1 owner group 5 May 06  2020 a.txt\r\n");
        m_server.SetFile("a.txt", "alpha");
        m_session.SetCertificatePolicy({m_certificate.Fingerprint(), {}});
    }
    CFtpConnection& Connect(const std::string& scheme = "ftpes://", bool passive = true)
    {
        return *m_session.GetFtpConnection(scheme + m_server.Address(), "test", "secret", 0, passive);
    }

    TestCertificate m_certificate;
    ScriptedFtpServer m_server;  // outlives the session
    CInternetSession m_session{"Marovinde", FtpTimeouts{5s, 2s}};
};

TEST_F(FtpTlsFaultTest, TheLoginAndEveryTransferGoOverTlsInTheirOrderInBothModes)
{
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        CInternetSession session("Marovinde", FtpTimeouts{5s, 2s});
        session.SetCertificatePolicy({m_certificate.Fingerprint(), {}});
        const std::size_t before = m_server.Commands().size();
        CFtpConnection& connection =
            *session.GetFtpConnection(m_server.Address(), "test", "secret", 0, passive);
        EXPECT_EQ(ReadWhole(connection, "a.txt"), "alpha");
        std::unique_ptr<CInternetFile> file = connection.OpenFile("b.txt", CFtpConnection::Access::Write);
        file->Write("beta", 4);
        file->Close();
        session.Close();

        EXPECT_EQ(m_server.StoredFile("b.txt"), "beta");
        const std::vector<std::string> all = m_server.Commands();
        const std::vector<std::string> login(all.begin() + static_cast<long>(before),
                                             all.begin() + static_cast<long>(before) + 5);
        EXPECT_EQ(login, (std::vector<std::string>{"AUTH TLS", "USER test", "PASS secret", "PBSZ 0", "PROT P"}));
        EXPECT_EQ(all.back(), "QUIT");
    }
}

TEST_F(FtpTlsFaultTest, AServerThatSpeaksNoTlsAfterItsYesGetsNoLogin)
{
    m_server.On("AUTH", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.Reply(234, "Proceed.");
        s.Send("220 but no TLS here\r\n");
        s.Hang();  // whatever the client sends now is no command
    });
    const std::string text = Failure([&] { Connect(""); });
    EXPECT_TRUE(text.starts_with("TLS のハンドシェイクが拒否されました: ")) << text;
    EXPECT_EQ(m_server.Commands(), std::vector<std::string>{"AUTH TLS"});
}

TEST_F(FtpTlsFaultTest, AReplySlippedInBeforeTheHandshakeIsRefused)
{
    // Bytes after the 234 came in clear: taken as protected they would be an attacker's.
    m_server.On("AUTH", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.Send("234 Proceed.\r\n230 Logged in.\r\n");
        s.StartTls();
    });
    const std::string text = Failure([&] { Connect(); });
    EXPECT_TRUE(text.starts_with("サーバーが TLS の開始前に余分な応答を送りました")) << text;
    EXPECT_EQ(m_server.Commands(), std::vector<std::string>{"AUTH TLS"});
}

TEST_F(FtpTlsFaultTest, RefusedDataProtectionEndsTheConnectionBeforeAnyTransfer)
{
    m_server.On("PROT", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.Reply(534, "PROT P not allowed.");
    });
    const std::string text = Failure([&] { Connect(); });
    EXPECT_EQ(text, "サーバーがデータ接続の暗号化を受け付けません: 534 PROT P not allowed.");
    EXPECT_EQ(m_server.Commands().back(), "PROT P") << "nothing goes in clear afterwards";
}

TEST_F(FtpTlsFaultTest, ADataConnectionWhoseSessionIsNotResumedIsNamedWithTheServersReply)
{
    m_server.ForgetSessionsOnDataConnections();
    CFtpConnection& connection = Connect();
    const std::string text = Failure([&] { ReadWhole(connection, "a.txt"); });
    EXPECT_NE(text.find("データ接続で TLS セッションが再開されませんでした"), std::string::npos) << text;
    EXPECT_NE(text.find("522 SSL connection failed: session reuse required."), std::string::npos) << text;
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir)) << "the control connection goes on";
}

// A server that takes one group only (vsftpd: P-256) asks the control connection's hello
// again once; the data connections start with that group and cost no retried hello each.
TEST_F(FtpTlsFaultTest, DataConnectionsBringTheKeyShareTheServerTookOnTheControlConnection)
{
    m_server.TakeOnlyGroup("P-256");
    CFtpConnection& connection = Connect();
    EXPECT_EQ(ReadWhole(connection, "a.txt"), "alpha");
    std::unique_ptr<CInternetFile> file = connection.OpenFile("b.txt", CFtpConnection::Access::Write);
    file->Write("beta", 4);
    file->Close();
    EXPECT_EQ(ReadWhole(connection, "a.txt"), "alpha");

    EXPECT_EQ(m_server.StoredFile("b.txt"), "beta");
    const ScriptedFtpServer::RetriedHellos retried = m_server.HellosRetried();
    EXPECT_EQ(retried.control, 1) << "the client's first choice is another group";
    EXPECT_EQ(retried.data, 0);
}

// Half-way through a protected retrieve the server says it gave up and leaves the data
// connection open: its reply is the failure, and the connection goes on.
TEST_F(FtpTlsFaultTest, ARetrieveGivenUpMidwayIsTheServersReplyWhileTheDataConnectionStaysOpen)
{
    m_server.On("RETR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.Reply(150, "Opening data connection.");
        if (!s.OpenData()) {
            s.RefuseData();
            return;
        }
        s.SendData(std::string(200000, 'd'));
        s.Reply(451, "Local error in processing.");
        s.ReceiveAllData();  // open until the client lets go of it
        s.CloseData();
    });
    CFtpConnection& connection = Connect();
    EXPECT_EQ(Failure([&] { ReadWhole(connection, "f"); }), "451 Local error in processing.");
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir)) << "the control connection goes on";
}

// A stop during a wait gives it up inside TLS; the connection stays in step: the owed reply
// is read first, an aborted retrieve is followed by ABOR and NOOP, all over TLS.
TEST_F(FtpTlsFaultTest, AStopInsideATlsWaitLeavesTheConnectionInStep)
{
    StopSwitch stopInCwd;
    m_server.On("CWD", [&](ScriptedFtpServer::Session& s, const std::string&) {
        stopInCwd.StopAndAwaitSeen();
        s.Reply(250, "OK, at last.");
    });
    m_server.On("RETR", [&](ScriptedFtpServer::Session& s, const std::string&) {
        s.Reply(150, "Opening data connection.");
        if (!s.OpenData()) {
            s.RefuseData();
            return;
        }
        s.SendData(std::string(20000, 'r'));
        while (s.SendData("r"))  // a byte now and then, until the client lets go
            std::this_thread::sleep_for(200ms);
        s.CloseData();
        s.Reply(426, "Transfer aborted.");
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 30s});
    session.SetCertificatePolicy({m_certificate.Fingerprint(), {}});
    session.SetWaitHook(stopInCwd.Hook());
    CFtpConnection& connection = *session.GetFtpConnection("ftpes://" + m_server.Address(), "test", "secret", 0, true);

    EXPECT_THROW(connection.SetCurrentDirectory("/x"), CInternetException);
    std::string dir;
    ASSERT_TRUE(connection.GetCurrentDirectory(dir)) << "the owed 250 is read first, inside TLS";
    EXPECT_EQ(dir, "/");
    session.Close();

    // A stop ends the connection's waits for good: the retrieve gets a connection of its own.
    StopSwitch stopInRetrieve;
    CInternetSession second("Marovinde", FtpTimeouts{5s, 30s});
    second.SetCertificatePolicy({m_certificate.Fingerprint(), {}});
    second.SetWaitHook(stopInRetrieve.Hook());
    CFtpConnection& other = *second.GetFtpConnection("ftpes://" + m_server.Address(), "test", "secret", 0, true);
    std::unique_ptr<CInternetFile> file = other.OpenFile("stalls", CFtpConnection::Access::Read);
    try {
        char buffer[16384];
        std::size_t total = 0;
        while (const std::size_t count = file->Read(buffer, sizeof buffer)) {
            total += count;
            if (total >= 20000)
                stopInRetrieve.stop = true;
        }
        ADD_FAILURE() << "the retrieve was not given up";
    } catch (const CInternetException& stopped) {
        EXPECT_TRUE(stopped.IsAbandoned());
        EXPECT_TRUE(stopped.IsConnectionUsable());
    }
    file.reset();
    EXPECT_TRUE(other.Remove("part")) << "the stop's own clean-up still reaches the server";
    const std::vector<std::string> all = m_server.Commands();
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
              (std::vector<std::string>{"RETR stalls", "ABOR", "NOOP", "DELE part"}));
}

// Where the greeting names a server that lets a data connection speak first (vsftpd here),
// the data connection's TLS hello goes before the transfer command's first reply, so the
// server's answer comes with it; the handshake goes on only once the command is taken, so a
// refused transfer is the server's refusal, not a handshake waited out. Elsewhere the hello
// waits for the reply.
TEST_F(FtpTlsFaultTest, TheDataConnectionsHelloGoesAheadOnlyWhereTheServerTakesIt)
{
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "vsftpd" : "not known");
        ScriptedFtpServer server;
        server.EnableTls(m_certificate);
        server.SetFile("a.txt", "alpha");
        server.OnGreeting([known](ScriptedFtpServer::Session& s, const std::string&) {
            s.Reply(220, known ? "(vsFTPd 3.0.3)" : "Scripted server ready.");
        });
        std::vector<bool> spokeFirst;  // the server thread's, read once the session is closed
        for (const char* verb : {"RETR", "STOR"}) {
            server.On(verb, [&, builtIn = server.BuiltIn(verb)](ScriptedFtpServer::Session& s, const std::string& name) {
                spokeFirst.push_back(s.DataSpeaksFirst(known ? 2000 : 300));
                if (name == "refused") return s.Reply(553, "Could not create file.");
                builtIn(s, name);
            });
        }
        CInternetSession session("Marovinde", FtpTimeouts{5s, 2s});
        session.SetCertificatePolicy({m_certificate.Fingerprint(), {}});
        CFtpConnection& connection = *session.GetFtpConnection("ftpes://" + server.Address(), "test", "secret", 0, true);

        EXPECT_EQ(ReadWhole(connection, "a.txt"), "alpha");
        const std::string refusal = Failure([&] { tls_test::WriteWhole(connection, "refused", "x"); });
        EXPECT_EQ(refusal, "553 Could not create file.");
        tls_test::WriteWhole(connection, "b.txt", "beta");
        session.Close();

        EXPECT_EQ(server.StoredFile("b.txt"), "beta");
        EXPECT_EQ(spokeFirst, std::vector<bool>(3, known));
    }
}

}  // namespace
