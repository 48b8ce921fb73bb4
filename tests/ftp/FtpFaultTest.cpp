// The client against a scripted server that misbehaves on cue: every fault ends in the
// operation's failure with a clear text, never in a hang, a crash or a partial result.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "support/LoopbackPort.h"
#include "support/InternetErrors.h"
#include "support/ScriptedFtpServer.h"
#include "FtpFaultFixture.h"

namespace {

using Session = ScriptedFtpServer::Session;
using namespace std::chrono_literals;

// A TCP connection to 127.0.0.1:port made from the local address source; -1 on failure.
int ConnectFrom(const char* source, int port)
{
    // The socket is bound before it is connected, because bind is what fixes the source address
    // the other side sees. The port in from stays zero, so the system picks a free one.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Both calls share one failure path that closes the descriptor, so the caller owns a
    // descriptor only when the result is not -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True also when the peer has closed or reset the connection, since poll reports those whether
// asked for or not; the caller's recv then tells data from an end. Ten seconds without an event
// gives false.
bool WaitReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 10000) > 0;
}


// --- log-in and connect ----------------------------------------------------------------------

TEST_F(FtpFaultTest, LoginOffersTlsThenSendsUserAndPasswordWhenTheServerRefusesIt)
{
    Connect();
    // The whole list is compared, so a command too many or a changed order fails as well.
    EXPECT_EQ(m_server.Commands(), (std::vector<std::string>{"AUTH TLS", "USER test", "PASS secret"}));
}

TEST_F(FtpFaultTest, RefusedLoginGivesTheServersTextAndNeverThePassword)
{
    const CInternetException error = Raised(
        [&] { m_session.GetFtpConnection(m_server.Address(), "test", "Hunter2", 0, true); });
    // Equality rather than a search: the text is the server's reply and nothing else, which also
    // proves that the password isn't in it.
    EXPECT_EQ(TextOf(error), "530 Login incorrect.");
    EXPECT_FALSE(error.IsConnectionUsable());
}

TEST_F(FtpFaultTest, LoginWithLineBreakSendsNothing)
{
    // Sent as it stands, this password would reach the server as two command lines, PASS pw and
    // DELE x. The log-in has to be given up before USER, not just before PASS.
    const CInternetException error = Raised([&] {
        m_session.GetFtpConnection(m_server.Address(), "test", "pw\r\nDELE x", 0, true);
    });
    EXPECT_EQ(TextOf(error).find("pw"), std::string::npos) << TextOf(error);
    EXPECT_EQ(m_server.Commands(), std::vector<std::string>{"AUTH TLS"}) << "no USER, no PASS";
}

TEST_F(FtpFaultTest, RefusingGreetingGivesItsText)
{
    // The greeting comes before the client has sent anything, so a 421 here ends Connect itself
    // and no connection is handed out.
    m_server.OnGreeting([](Session& s, const std::string&) { s.Reply(421, "Too many users."); });
    EXPECT_EQ(TextOf(Raised([&] { Connect(); })), "421 Too many users.");
}

TEST_F(FtpFaultTest, ReplyTextInCp932IsShownAsUtf8)
{
    // "ログイン不可" in code page 932: a Japanese server's refusal must read in the box.
    m_server.OnGreeting([](Session& s, const std::string&) {
        // Send puts the bytes on the wire as they are, so the line brings its own code and CR LF;
        // Reply takes the code and the text separately.
        s.Send("421 \x83\x8D\x83\x4F\x83\x43\x83\x93\x95\x73\x89\xC2\r\n");
    });
    EXPECT_EQ(TextOf(Raised([&] { Connect(); })), "421 ログイン不可");
}

TEST_F(FtpFaultTest, ReplyTextInUtf8IsKept)
{
    // The same kind of text as UTF-8 bytes: the client has to recognise them as UTF-8 and leave
    // them alone, not convert them as if they were code page 932.
    m_server.OnGreeting([](Session& s, const std::string&) { s.Reply(421, "満員です"); });
    EXPECT_EQ(TextOf(Raised([&] { Connect(); })), "421 満員です");
}

TEST_F(FtpFaultTest, SilentGreetingTimesOut)
{
    // The connection is accepted and stays open without a word, so nothing but the session's own
    // timeout can end the wait.
    m_server.OnGreeting([](Session& s, const std::string&) { s.Hang(); });
    const CInternetException error = Raised([&] { Connect(); });
    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << TextOf(error);
}

TEST(FtpConnectTest, UnreachableServerGivesTheSystemsWordsWithHostAndPort)
{
    const RefusingLoopbackPort refusing;
    const int port = refusing.Port();
    CInternetSession session("Marovinde");
    const CInternetException error = Raised([&] {
        session.GetFtpConnection("127.0.0.1:" + std::to_string(port), "u", "p", 0, true);
    });
    // The port is known only at run time, so the expected text is built from it. Host and port
    // belong to the message because the system's words alone don't say which server refused.
    EXPECT_EQ(TextOf(error), "接続を拒否されました (127.0.0.1:" + std::to_string(port) + ")");
    EXPECT_FALSE(error.IsConnectionUsable());
}

TEST_F(FtpFaultTest, HostNamesAreResolved)
{
    // The host is given as a name, so the session has to look it up before it can connect.
    EXPECT_NO_THROW(m_session.GetFtpConnection("localhost:" + std::to_string(m_server.Port()),
                                               "test", "secret", 0, true));
}

TEST(FtpConnectTest, InvalidServerFieldIsRefused)
{
    CInternetSession session("Marovinde");
    // 99999 is above 65535, the highest TCP port. The bad field raises the same exception type as
    // a network failure, so callers need one handler for both.
    EXPECT_THROW(session.GetFtpConnection("host:99999", "u", "p", 0, true), CInternetException);
}

// --- refused arguments ---------------------------------------------------------------------

TEST_F(FtpFaultTest, NamesHoldingLineBreaksOrNulAreRefusedWithNothingSent)
{
    // The calls with a bool result answer a bad name with false; OpenFile has no such result and
    // raises instead.
    CFtpConnection& connection = Connect();
    EXPECT_FALSE(connection.CreateDirectory("a\r\nDELE victim"));
    EXPECT_FALSE(connection.SetCurrentDirectory("x\ny"));
    // The length is passed because a bare literal would end at the NUL and the name would arrive
    // as a plain "a".
    EXPECT_FALSE(connection.RemoveDirectory(std::string("a\0b", 3)));
    EXPECT_FALSE(connection.Remove("a\r"));
    const CInternetException store =
        Raised([&] { connection.OpenFile("up\nload", CFtpConnection::Access::Write); });
    // The name was refused before anything went out, so client and server are still in step and
    // the connection stays usable.
    EXPECT_TRUE(store.IsConnectionUsable());
    EXPECT_THROW(connection.OpenFile(std::string("d\0wn", 4), CFtpConnection::Access::Read),
                 CInternetException);
    // Checked before the GetCurrentDirectory below, which sends a PWD of its own and would fill
    // the list.
    EXPECT_TRUE(CommandsAfterLogin().empty()) << "not even TYPE or EPSV";

    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
}

// --- PWD -----------------------------------------------------------------------------------

struct PwdCase {
    const char* id;
    std::string reply;
    // kPath: the reply yields a path. kFalse: the server refused, which is an ordinary answer.
    // kRaises: the reply can't be understood, which costs the connection.
    enum { kPath, kFalse, kRaises } outcome;
    // Compared for kPath only.
    std::string path;
};

// Joins the fixture with a parameter, so each reply runs as a test of its own with a fresh server
// and log-in.
class PwdReplyTest : public FtpFaultTest, public ::testing::WithParamInterface<PwdCase> {};

TEST_P(PwdReplyTest, IsReadStrictly)
{
    const PwdCase& c = GetParam();
    m_server.On("PWD", [&](Session& s, const std::string&) { s.Send(c.reply); });
    CFtpConnection& connection = Connect();
    std::string dir = "unchanged";
    // The last two outcomes must stay apart: after a refusal the next command still works, whereas
    // after an unreadable reply the client gives the connection up and later commands raise.
    switch (c.outcome) {
    case PwdCase::kPath:
        ASSERT_TRUE(connection.GetCurrentDirectory(dir));
        EXPECT_EQ(dir, c.path);
        break;
    case PwdCase::kFalse:
        EXPECT_FALSE(connection.GetCurrentDirectory(dir));
        EXPECT_TRUE(connection.SetCurrentDirectory("/")) << "still usable";
        break;
    case PwdCase::kRaises: {
        const CInternetException error = Raised([&] { connection.GetCurrentDirectory(dir); });
        EXPECT_FALSE(error.IsConnectionUsable());
        // The text has to name the command whose reply couldn't be read.
        EXPECT_NE(TextOf(error).find("PWD"), std::string::npos) << TextOf(error);
        EXPECT_THROW(connection.SetCurrentDirectory("/"), CInternetException);
        break;
    }
    }
}

// A doubled quote inside the path stands for one quote, so "/a""b" is read as /a"b. In "/a"" the
// last two quotes form such a pair, which leaves the path without a closing quote and the reply
// unreadable. In the sjis case the second byte, 0x5c, equals an ASCII backslash; the path comes
// back byte for byte, without the conversion that reply texts get. A multi-line reply gives its
// path in the first line, and 250 isn't accepted in place of 257 although it reports success too.
INSTANTIATE_TEST_SUITE_P(
    Replies, PwdReplyTest,
    ::testing::Values(
        PwdCase{"plain", "257 \"/\" is current.\r\n", PwdCase::kPath, "/"},
        PwdCase{"doubled_quote", "257 \"/a\"\"b\" is current.\r\n", PwdCase::kPath, "/a\"b"},
        PwdCase{"spaces", "257 \"/ x y \"\r\n", PwdCase::kPath, "/ x y "},
        PwdCase{"sjis", "257 \"/\x83\x5c\"\r\n", PwdCase::kPath, "/\x83\x5c"},
        PwdCase{"multi_line", "257-\"/multi\"\r\n257 end\r\n", PwdCase::kPath, "/multi"},
        PwdCase{"refused", "550 Permission denied.\r\n", PwdCase::kFalse, ""},
        PwdCase{"no_quotes", "257 /noquotes\r\n", PwdCase::kRaises, ""},
        PwdCase{"unclosed", "257 \"/unclosed\r\n", PwdCase::kRaises, ""},
        PwdCase{"ends_in_doubled_quote", "257 \"/a\"\"\r\n", PwdCase::kRaises, ""},
        PwdCase{"wrong_code", "250 \"/x\"\r\n", PwdCase::kRaises, ""}),
    [](const ::testing::TestParamInfo<PwdCase>& info) { return std::string(info.param.id); });

// --- broken control connections ------------------------------------------------------------

TEST_F(FtpFaultTest, EndlessReplyFails)
{
    // A multi-line reply ends at a line with the code and a space, "257 ". These lines have a
    // hyphen there, so the reply never finishes and the client must stop at a limit of its own.
    // The loop ends early once the client has hung up.
    m_server.On("PWD", [](Session& s, const std::string&) {
        s.Send("257-\"/\"\r\n");
        for (int i = 0; i < 100000 && s.IsOpen(); ++i)
            s.Send("257-and more\r\n");
    });
    CFtpConnection& connection = Connect();
    std::string dir;
    const CInternetException error = Raised([&] { connection.GetCurrentDirectory(dir); });
    EXPECT_NE(TextOf(error).find("行が多すぎます"), std::string::npos) << TextOf(error);
    EXPECT_FALSE(error.IsConnectionUsable());
}

TEST_F(FtpFaultTest, OverlongReplyLineFails)
{
    // The line is 100004 bytes long without a line end, and the connection then stays open. The
    // client therefore can't be saved by a disconnect; the text checked below shows that the
    // length stopped it and not the timeout.
    m_server.On("CWD", [](Session& s, const std::string&) {
        s.Send("250 " + std::string(100000, 'x'));
        s.Hang();
    });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { connection.SetCurrentDirectory("/"); });
    EXPECT_NE(TextOf(error).find("行が長すぎます"), std::string::npos) << TextOf(error);
}

TEST_F(FtpFaultTest, GarbageReplyFails)
{
    // A complete line, but without the three-digit code that a reply has to begin with.
    m_server.On("MKD", [](Session& s, const std::string&) { s.Send("hello there\r\n"); });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { connection.CreateDirectory("x"); });
    EXPECT_NE(TextOf(error).find("FTP の形になっていません"), std::string::npos) << TextOf(error);
}

TEST_F(FtpFaultTest, SilentServerTimesOutAndTheConnectionRefusesFurtherWork)
{
    m_server.On("CWD", [](Session& s, const std::string&) { s.Hang(); });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { connection.SetCurrentDirectory("/x"); });
    EXPECT_EQ(TextOf(error), "応答がないまま時間切れになりました (" + m_server.Address() + ")");
    EXPECT_FALSE(error.IsConnectionUsable());

    // The connection remembers its first failure and repeats it word for word. Deleting, opening a
    // file and listing all raise at once instead of waiting for another timeout on a server that
    // may answer late.
    const CInternetException later = Raised([&] { connection.Remove("a"); });
    EXPECT_EQ(TextOf(later), TextOf(error));
    EXPECT_THROW(connection.OpenFile("a", CFtpConnection::Access::Read), CInternetException);
    EXPECT_THROW(ListsAnything(connection), CInternetException);
}

TEST_F(FtpFaultTest, DroppedControlConnectionFails)
{
    // Closed without a reply. The text differs from that of a timeout, so the user can tell a
    // server that hung up from one that went silent.
    m_server.On("RMD", [](Session& s, const std::string&) { s.CloseControl(); });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { connection.RemoveDirectory("x"); });
    EXPECT_EQ(TextOf(error), "サーバーが接続を閉じました (" + m_server.Address() + ")");
    EXPECT_FALSE(error.IsConnectionUsable());
}

TEST_F(FtpFaultTest, NegativeRepliesAreFalseAndLeaveTheConnectionUsable)
{
    // One refusal for the commands behind the four bool calls. PWD isn't scripted, so its default
    // answer afterwards shows that each reply was matched to its own command.
    for (const char* verb : {"CWD", "MKD", "RMD", "DELE"})
        m_server.On(verb, [](Session& s, const std::string&) { s.Reply(550, "No."); });
    CFtpConnection& connection = Connect();
    EXPECT_FALSE(connection.SetCurrentDirectory("a"));
    EXPECT_FALSE(connection.CreateDirectory("a"));
    EXPECT_FALSE(connection.RemoveDirectory("a"));
    EXPECT_FALSE(connection.Remove("a"));
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/");
}

// --- data connections ----------------------------------------------------------------------

TEST_F(FtpFaultTest, ForeignPasvAddressIsReplacedByTheServersOwn)
{
    m_server.SetListing(kListing);
    // The 500 makes the client turn to PASV, whose reply carries an address as well as a port.
    m_server.On("EPSV", [](Session& s, const std::string&) { s.Reply(500, "Unknown command."); });
    m_server.On("PASV", [](Session& s, const std::string&) {
        const int port = s.ListenForData();
        s.Send("227 Entering Passive Mode (10,1,2,3," + ScriptedFtpServer::PortDigits(port) +
               ")\r\n");
    });
    CFtpConnection& connection = Connect();
    EXPECT_TRUE(ListsAnything(connection));
    EXPECT_TRUE(ListsAnything(connection));
    // Answered once the server has read the ask that the last listing's end sent ahead.
    ASSERT_EQ(connection.Channel().Command("NOOP").code, 200);
    // The end of each listing's data asks for the next data connection, with PASV now.
    EXPECT_EQ(CommandsAfterLogin(), (std::vector<std::string>{"FEAT", "TYPE I", "EPSV", "PASV", "LIST -a", "PASV",
                                                             "MDTM one.txt", "LIST -a", "PASV", "NOOP"}))
        << "EPSV asked once, TYPE I once, FEAT and MDTM once";
}

// The pasv cases refuse EPSV with a 500 so that the client goes on to PASV; the epsv cases put the
// fault into the 229 reply itself.
struct PassiveCase {
    const char* id;
    std::string epsv;
    std::string pasv;
};

class MalformedPassiveReplyTest : public FtpFaultTest,
                                  public ::testing::WithParamInterface<PassiveCase> {};

TEST_P(MalformedPassiveReplyTest, FailsTheTransferAndTheConnection)
{
    const PassiveCase& c = GetParam();
    m_server.SetListing(kListing);
    m_server.On("EPSV", [&](Session& s, const std::string&) { s.Send(c.epsv); });
    m_server.On("PASV", [&](Session& s, const std::string&) { s.Send(c.pasv); });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { ListsAnything(connection); });
    // A malformed reply to a set-up command isn't treated as a refusal: the client doesn't try
    // another way but gives up the connection, and the OpenFile below raises too.
    EXPECT_FALSE(error.IsConnectionUsable());
    EXPECT_NE(TextOf(error).find("への応答が読めません"), std::string::npos) << TextOf(error);
    EXPECT_THROW(connection.OpenFile("a", CFtpConnection::Access::Read), CInternetException);
    const std::vector<std::string> commands = m_server.Commands();
    // The data connection is settled before the transfer command goes out, so a bad set-up reply
    // must leave no LIST behind.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("LIST", 0) == 0; }),
              0);
}

// Each PASV number is one byte, so 300 is out of range, and 0,0 makes port 0 * 256 + 0 = 0, which
// can't be connected to. For EPSV, 70000 is above 65535. "(!!|5000|)" and "(|||5000" both hold a
// usable port, but the first mixes its delimiters and the second has no end; the client takes the
// form strictly and doesn't fish the number out.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedPassiveReplyTest,
    ::testing::Values(
        PassiveCase{"pasv_too_few_numbers", "500 No.\r\n", "227 Entering Passive Mode (1,2,3)\r\n"},
        PassiveCase{"pasv_number_over_255", "500 No.\r\n",
                    "227 Entering Passive Mode (127,0,0,1,300,1)\r\n"},
        PassiveCase{"pasv_no_numbers", "500 No.\r\n", "227 Entering Passive Mode\r\n"},
        PassiveCase{"pasv_port_zero", "500 No.\r\n", "227 Entering Passive Mode (127,0,0,1,0,0)\r\n"},
        PassiveCase{"epsv_not_a_number", "229 Entering Extended Passive Mode (|||abc|)\r\n", ""},
        PassiveCase{"epsv_port_zero", "229 Entering Extended Passive Mode (|||0|)\r\n", ""},
        PassiveCase{"epsv_port_too_big", "229 Entering Extended Passive Mode (|||70000|)\r\n", ""},
        PassiveCase{"epsv_no_parentheses", "229 Entering Extended Passive Mode\r\n", ""},
        PassiveCase{"epsv_mixed_delimiters", "229 Entering Extended Passive Mode (!!|5000|)\r\n", ""},
        PassiveCase{"epsv_unclosed", "229 Entering Extended Passive Mode (|||5000\r\n", ""}),
    [](const ::testing::TestParamInfo<PassiveCase>& info) { return std::string(info.param.id); });

TEST_F(FtpFaultTest, PassivePortNobodyListensOnFails)
{
    const RefusingLoopbackPort refusing;
    const int port = refusing.Port();
    // The reply is well formed, so the failure comes from the connect and not from the parsing.
    m_server.On("EPSV", [port](Session& s, const std::string&) {
        s.Send("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
    });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { ListsAnything(connection); });
    EXPECT_EQ(TextOf(error), "接続を拒否されました (127.0.0.1:" + std::to_string(port) + ")");
}

// Another host reaches the announced port before the server does: it is closed unread, and
// the listing comes over the server's own connection.
TEST_F(FtpFaultTest, ActiveConnectionFromAnotherAddressIsClosedAndTheServersOwnIsTaken)
{
    // Set by the EPRT handler and read by the LIST handler, which works because the client
    // announces its port before it asks for the listing.
    int announcedPort = 0;
    m_server.On("EPRT", [&](Session& s, const std::string& argument) {
        announcedPort = std::stoi(argument.substr(argument.rfind('|', argument.size() - 2) + 1));
        s.ConnectDataTo("127.0.0.1", announcedPort);
        s.Reply(200, "EPRT command successful.");
    });
    bool intruderClosedUnread = false;
    m_server.On("LIST", [&](Session& s, const std::string&) {
        const int intruder = ConnectFrom("127.0.0.2", announcedPort);
        s.Reply(150, "Here it comes.");
        char byte = 0;
        // The byte gives the client something it could wrongly take for listing data. A recv of 0
        // is an orderly close and -1 a reset, which is what closing a socket with unread data
        // causes; both count as closed. If the connect failed the flag stays false and the test
        // fails, so it can't pass without the foreign connection.
        intruderClosedUnread = intruder >= 0 && send(intruder, "x", 1, MSG_NOSIGNAL) == 1 &&
                               WaitReadable(intruder) && recv(intruder, &byte, 1, 0) <= 0;
        if (intruder >= 0)
            close(intruder);
        // Opened after the foreign connection has been dealt with, so the client has to go on
        // listening once it has turned that one away.
        s.OpenData();
        s.SendData(kListing);
        s.CloseData();
        s.Reply(226, "Listing sent.");
    });
    CFtpConnection& connection = Connect(false);
    CFtpFileFind finder(connection);
    ASSERT_TRUE(finder.FindFile());
    // FindFile starts the search; the name can be read after FindNextFile has stepped onto the
    // first entry.
    EXPECT_TRUE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), "one.txt");
    EXPECT_TRUE(intruderClosedUnread);
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir)) << "the connection goes on";
}

TEST_F(FtpFaultTest, ActiveModeFallsBackFromEprtToPortOnce)
{
    m_server.SetListing(kListing);
    m_server.On("EPRT", [](Session& s, const std::string&) { s.Reply(500, "Unknown command."); });
    CFtpConnection& connection = Connect(false);
    EXPECT_TRUE(ListsAnything(connection));
    EXPECT_TRUE(ListsAnything(connection));
    std::vector<std::string> verbs;
    // A command without a space, such as FEAT, gives npos and is kept whole.
    for (const std::string& command : CommandsAfterLogin())
        verbs.push_back(command.substr(0, command.find(' ')));
    // The second listing goes straight to PORT, as the refusal of EPRT is remembered. No PORT
    // follows the last LIST: active mode doesn't ask ahead as passive mode does.
    EXPECT_EQ(verbs, (std::vector<std::string>{"FEAT", "TYPE", "EPRT", "PORT", "LIST", "MDTM", "PORT", "LIST"}));
    // Entry 3 is the first PORT. Just the address part is compared, since the two port numbers
    // after it change from run to run.
    EXPECT_EQ(CommandsAfterLogin()[3].rfind("PORT 127,0,0,1,", 0), 0u);
}

TEST_F(FtpFaultTest, ActiveModeServerThatNeverConnectsTimesOut)
{
    m_server.On("LIST", [](Session& s, const std::string&) {
        s.Reply(150, "Here it comes.");
        s.Hang();
    });
    // A session of its own with a first timeout of half a second, so the test needn't sit through
    // the fixture's five.
    CInternetSession session("Marovinde", FtpTimeouts{500ms, 1s});
    CFtpConnection& connection =
        *session.GetFtpConnection(m_server.Address(), "test", "secret", 0, false);
    const CInternetException error = Raised([&] { ListsAnything(connection); });
    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << TextOf(error);
}

// --- files ---------------------------------------------------------------------------------

TEST_F(FtpFaultTest, StoreRefusedAtItsEndRaisesTheServersText)
{
    // The server takes the whole file and refuses it afterwards. ReceiveAllData returns when the
    // client ends the data, so the 452 can reach the client no earlier than in Close.
    m_server.On("STOR", [](Session& s, const std::string&) {
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        s.ReceiveAllData();
        s.CloseData();
        s.Reply(452, "Insufficient storage space.");
    });
    CFtpConnection& connection = Connect();
    std::unique_ptr<CInternetFile> file = connection.OpenFile("f", CFtpConnection::Access::Write);
    // Succeeds, because at this point nothing is known of the refusal. A caller that skips Close
    // would miss it.
    file->Write("abc", 3);
    const CInternetException error = Raised([&] { file->Close(); });
    EXPECT_EQ(TextOf(error), "452 Insufficient storage space.");
    // The transfer ran to its final reply, so the refusal is an ordinary negative answer and the
    // next command can follow.
    EXPECT_TRUE(error.IsConnectionUsable());
    EXPECT_NO_THROW(file->Close()) << "closing twice does nothing";
    EXPECT_TRUE(connection.SetCurrentDirectory("/"));
}

TEST_F(FtpFaultTest, StoreToAServerThatStopsReadingTimesOut)
{
    m_server.On("STOR", [](Session& s, const std::string&) {
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        s.Hang();
    });
    CFtpConnection& connection = Connect();
    std::unique_ptr<CInternetFile> file = connection.OpenFile("f", CFtpConnection::Access::Write);
    // 1 << 20 is 1 MiB, and 1024 writes of it make 1 GiB. The first writes succeed by filling the
    // buffers on both sides; a later one finds no room and has to time out.
    const std::string block(1 << 20, 'x');
    const CInternetException error = Raised([&] {
        for (int i = 0; i < 1024; ++i)  // far more than the socket buffers hold
            file->Write(block.data(), block.size());
    });
    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << TextOf(error);
    EXPECT_FALSE(error.IsConnectionUsable());
}

TEST_F(FtpFaultTest, StoreAndRetrieveMoveTheBytes)
{
    // The length of 4 keeps the leading NUL. NUL, CR LF and 0xFF together show that nothing is cut
    // at a zero, no line end is translated and no byte is converted.
    m_server.SetFile("down.bin", std::string("\0\r\n\xff", 4));
    CFtpConnection& connection = Connect(false);
    std::unique_ptr<CInternetFile> down = connection.OpenFile("down.bin", CFtpConnection::Access::Read);
    char buffer[16];
    std::string content;
    // Read may return fewer bytes than asked for, so the pieces are joined until it returns 0, the
    // end of the file.
    while (std::size_t count = down->Read(buffer, sizeof buffer))
        content.append(buffer, count);
    down->Close();
    EXPECT_EQ(content, std::string("\0\r\n\xff", 4));

    std::unique_ptr<CInternetFile> up = connection.OpenFile("up.bin", CFtpConnection::Access::Write);
    up->Write("hello", 5);
    up->Close();
    // Looked at after Close, which waits for the server's final reply; before that the file may
    // not be stored yet.
    EXPECT_EQ(m_server.StoredFile("up.bin"), "hello");
    EXPECT_THROW(up->Write("x", 1), CInternetException) << "closed";
}

TEST_F(FtpFaultTest, RetrieveThatEndsBeforeItBeginsIsAProtocolError)
{
    // A transfer should open with a preliminary reply such as 150. A 226 in its place reports the
    // end of something that hasn't begun, and the client no longer relies on the connection.
    m_server.On("RETR", [](Session& s, const std::string&) { s.Reply(226, "Done already."); });
    CFtpConnection& connection = Connect();
    const CInternetException error =
        Raised([&] { connection.OpenFile("f", CFtpConnection::Access::Read); });
    EXPECT_FALSE(error.IsConnectionUsable());
}

// A stop closes the file where it stands: a retrieve not read to its end is aborted (ABOR,
// and a NOOP that marks the end of the abort's replies); the walk then goes on with the next
// file on the same connection.
TEST_F(FtpFaultTest, StoppedTransfersLeaveTheConnectionReadyForTheNextFile)
{
    // 8 MiB is far more than one read of 16 KiB and the data on its way, so the retrieve is
    // unfinished when it is closed.
    m_server.SetFile("big", std::string(8 << 20, 'b'));
    m_server.SetFile("small", "small");
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
        CFtpConnection& connection =
            *session.GetFtpConnection(m_server.Address(), "test", "secret", 0, passive);
        // Counted after the log-in, so the comparison below leaves out the log-in and the previous
        // round; the server's record runs on across both sessions.
        const std::size_t before = m_server.Commands().size();
        char buffer[16384];

        std::unique_ptr<CInternetFile> down = connection.OpenFile("big", CFtpConnection::Access::Read);
        ASSERT_GT(down->Read(buffer, sizeof buffer), 0u);
        EXPECT_NO_THROW(down->Close());
        // Leftover data or a stray reply from the abort would show up here, as wrong content or as
        // a failure.
        down = connection.OpenFile("small", CFtpConnection::Access::Read);
        std::string content;
        while (std::size_t count = down->Read(buffer, sizeof buffer))
            content.append(buffer, count);
        down->Close();
        EXPECT_EQ(content, "small");

        // A store needs no abort: ending the data early looks to the server like the end of a
        // shorter file. The partial file therefore exists and has to be removed by the caller.
        std::unique_ptr<CInternetFile> up = connection.OpenFile("part", CFtpConnection::Access::Write);
        up->Write(buffer, sizeof buffer);
        EXPECT_NO_THROW(up->Close());
        EXPECT_TRUE(connection.Remove("part"));
        up = connection.OpenFile("next", CFtpConnection::Access::Write);
        up->Write("next", 4);
        up->Close();
        EXPECT_EQ(m_server.StoredFile("next"), "next");

        std::vector<std::string> verbs;
        const std::vector<std::string> commands = m_server.Commands();
        for (std::size_t i = before; i < commands.size(); ++i)
            verbs.push_back(commands[i].substr(0, commands[i].find(' ')));
        const std::string setup = passive ? "EPSV" : "EPRT";
        // ABOR and NOOP appear once, after the retrieve that was cut short; the one read to its
        // end and both stores finish without them. A data connection is set up when a file is
        // opened, in passive mode too, and not ahead as after a listing. TYPE is sent once.
        EXPECT_EQ(verbs, (std::vector<std::string>{"TYPE", setup, "RETR", "ABOR", "NOOP", setup, "RETR",
                                                   setup, "STOR", "DELE", setup, "STOR"}));
    }
}

TEST_F(FtpFaultTest, OneTransferAtATime)
{
    m_server.SetFile("a", "aaa");
    CFtpConnection& connection = Connect();
    std::unique_ptr<CInternetFile> file = connection.OpenFile("a", CFtpConnection::Access::Read);
    // Remove raises here instead of returning false, because false would mean that the server had
    // refused. The open file isn't disturbed and the connection stays usable.
    const CInternetException error = Raised([&] { connection.Remove("b"); });
    EXPECT_TRUE(error.IsConnectionUsable());
    // Destroying the file without Close also ends the transfer and frees the connection.
    file.reset();  // abandoned
    EXPECT_TRUE(connection.Remove("b"));
}

// The server accepts the transfer command and then gives up before any data connection is
// made: its second reply is the failure, and the connection goes on with the next command.
struct GivenUpCase {
    const char* id;
    bool passive;
    bool listing;  // LIST through the finder, else RETR through OpenFile and Read
};

class GivenUpTransferTest : public FtpFaultTest, public ::testing::WithParamInterface<GivenUpCase> {};

TEST_P(GivenUpTransferTest, RaisesTheServersTextAndKeepsTheConnection)
{
    const GivenUpCase& c = GetParam();
    // One script serves both kinds of transfer; the parameter decides which of the two commands is
    // sent.
    for (const char* verb : {"LIST", "RETR"})
        m_server.On(verb, [](Session& s, const std::string&) {
            // Both replies go out in one piece, so the 425 may already lie in the client's buffer
            // when it reads the 150. Waiting for new bytes on the socket alone would miss it.
            s.Send("150 Opening data connection.\r\n425 Cannot open data connection.\r\n");
        });
    // Long enough that waiting for the data connection until a timeout fails the test.
    CInternetSession session("Marovinde", FtpTimeouts{30s, 30s});
    CFtpConnection& connection =
        *session.GetFtpConnection(m_server.Address(), "test", "secret", 0, c.passive);
    const CInternetException error = Raised([&] {
        if (c.listing) {
            ListsAnything(connection);
            return;
        }
        // The failure may surface in OpenFile, Read or Close, depending on the mode and on timing,
        // so the test takes it from whichever raises.
        std::unique_ptr<CInternetFile> file = connection.OpenFile("f", CFtpConnection::Access::Read);
        char buffer[64];
        while (file->Read(buffer, sizeof buffer) > 0) {
        }
        file->Close();
    });
    EXPECT_EQ(TextOf(error), "425 Cannot open data connection.");
    EXPECT_TRUE(error.IsConnectionUsable());
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/");
}

// In passive mode the client connects out, in active mode it waits to be connected to, so the
// early failure has to be noticed in two different waits, for listings and retrieves alike.
INSTANTIATE_TEST_SUITE_P(
    Faults, GivenUpTransferTest,
    ::testing::Values(GivenUpCase{"passive_retrieve", true, false},
                      GivenUpCase{"active_retrieve", false, false},
                      GivenUpCase{"passive_listing", true, true},
                      GivenUpCase{"active_listing", false, true}),
    [](const ::testing::TestParamInfo<GivenUpCase>& info) { return std::string(info.param.id); });

// The server gives up half-way through a retrieve and says so, but leaves the data
// connection open: the failure is its reply, seen once the data stops coming, not a timeout,
// and the connection goes on.
class RetrieveGivenUpMidwayTest : public FtpFaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RetrieveGivenUpMidwayTest, RaisesTheServersTextWhileTheDataConnectionStaysOpen)
{
    const bool passive = GetParam();
    m_server.On("RETR", [](Session& s, const std::string&) {
        s.Reply(150, "Opening data connection.");
        s.OpenData();
        s.SendData(std::string(200000, 'd'));
        s.Reply(451, "Local error in processing.");
        s.ReceiveAllData();  // open until the client lets go of it
        s.CloseData();
    });
    CFtpConnection& connection = Connect(passive);
    std::size_t received = 0;
    const CInternetException error = Raised([&] {
        // The file lives inside the lambda, so the exception destroys it and lets go of the data
        // connection. That ends the server's ReceiveAllData, and the server can then answer the
        // PWD further down.
        std::unique_ptr<CInternetFile> file = connection.OpenFile("f", CFtpConnection::Access::Read);
        char buffer[16384];
        while (const std::size_t count = file->Read(buffer, sizeof buffer))
            received += count;
        file->Close();
    });
    EXPECT_EQ(TextOf(error), "451 Local error in processing.");
    EXPECT_TRUE(error.IsConnectionUsable());
    // An upper bound only: how much was read before the failure was seen depends on timing.
    EXPECT_LE(received, 200000u);
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/");
}

INSTANTIATE_TEST_SUITE_P(Faults, RetrieveGivenUpMidwayTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "passive" : "active");
                         });

// --- IPv6 --------------------------------------------------------------------------------

TEST(FtpIpv6Test, PassiveAndActiveModeWorkOverIpv6)
{
    ScriptedFtpServer server(true);
    server.SetListing(kListing);
    // Both rounds use one server, so its record holds the passive commands first and then the
    // active ones.
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
        CFtpConnection& connection =
            *session.GetFtpConnection(server.Address(), "test", "secret", 0, passive);
        CFtpFileFind finder(connection);
        EXPECT_TRUE(finder.FindFile());
    }
    std::vector<std::string> setups;
    // The cut at nine characters leaves "EPSV" whole and shortens "EPRT |2|::1|5000|" to "EPRT
    // |2|:". The 2 is the EPRT number for IPv6, and the colon shows that an IPv6 address follows;
    // the port, which varies, is dropped.
    for (const std::string& command : server.Commands())
        if (command.rfind("EPSV", 0) == 0 || command.rfind("EPRT", 0) == 0)
            setups.push_back(command.substr(0, 9));
    // The passive listing's end asks for the next data connection; active mode never does.
    EXPECT_EQ(setups, (std::vector<std::string>{"EPSV", "EPSV", "EPRT |2|:"}));
}

// --- session -------------------------------------------------------------------------------

TEST_F(FtpFaultTest, ClosingTheSessionSaysGoodbyeAndEndsTheConnection)
{
    CFtpConnection& connection = Connect();
    m_session.Close();
    // QUIT is the last command on record, so nothing follows the goodbye.
    EXPECT_EQ(m_server.Commands().back(), "QUIT");
    // Close ends the connection but the object can still be called, so a reference kept from
    // earlier gets an exception.
    const CInternetException error = Raised([&] { connection.SetCurrentDirectory("/"); });
    EXPECT_FALSE(error.IsConnectionUsable());
    m_session.Close();  // twice does nothing
}

}  // namespace
