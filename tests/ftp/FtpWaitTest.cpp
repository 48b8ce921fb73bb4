// Every wait of the client is bounded and goes through the session's wait hook: a server that
// dribbles or stalls fails at its bound, the user's stop ends the wait that is running, and
// the clean-up after a stop still reaches the server.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "support/FtpServer.h"
#include "support/InternetErrors.h"
#include "support/ScriptedFtpServer.h"
#include "support/StopSwitch.h"

namespace {

using Session = ScriptedFtpServer::Session;
using namespace std::chrono_literals;

// Waits (bounded) until a server handler has run to its end.
void AwaitHandlerEnd(const std::atomic<bool>& done)
{
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done) << "the server handler never ended";
}

std::vector<std::string> CommandsFrom(const ScriptedFtpServer& server, std::size_t first)
{
    const std::vector<std::string> commands = server.Commands();
    return std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(first), commands.end());
}

// --- replies that never end ---------------------------------------------------------------

struct DribbleCase {
    const char* id;
    std::string reply;       // what the server would send, given enough time
    std::chrono::milliseconds pause;  // between its pieces
    std::size_t piece;       // bytes per piece
    const char* failure;     // a part of the failure text
};

class DribbledReplyTest : public ::testing::TestWithParam<DribbleCase> {};

// Each piece would restart an idle timer; the client gives up at the bound instead and
// leaves the rest unsent.
TEST_P(DribbledReplyTest, FailsAtItsBound)
{
    const DribbleCase& c = GetParam();
    ScriptedFtpServer server;
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> done{false};
    server.On("CWD", [&](Session& s, const std::string&) {
        for (std::size_t at = 0; at < c.reply.size() && s.IsOpen(); at += c.piece) {
            s.Send(c.reply.substr(at, c.piece));
            sent = at + c.piece;
            std::this_thread::sleep_for(c.pause);
        }
        done = true;
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);

    const CInternetException error = Raised([&] { connection.SetCurrentDirectory("/x"); });

    EXPECT_NE(TextOf(error).find(c.failure), std::string::npos) << TextOf(error);
    EXPECT_FALSE(error.IsConnectionUsable());
    AwaitHandlerEnd(done);
    EXPECT_LT(sent.load(), c.reply.size()) << "the client left before the server was done";
}

std::string Repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DribbledReplyTest,
    ::testing::Values(
        DribbleCase{"one_byte_at_a_time", "250 " + std::string(200, 'x') + "\r\n", 50ms, 1, "時間切れ"},
        DribbleCase{"endless_preliminary_replies", Repeated("150 Still working.\r\n", 400), 5ms, 20,
                    "途中経過の応答"}),
    [](const ::testing::TestParamInfo<DribbleCase>& info) { return std::string(info.param.id); });

// A retrieve that trickles (a few bytes at a time, steadily) moves far less than 1 KiB in
// the idle timeout: it fails, is aborted, and the connection goes on.
TEST(FtpTransferProgressTest, ATrickleFailsAndTheAbortKeepsTheConnection)
{
    ScriptedFtpServer server;
    std::atomic<bool> done{false};
    server.On("RETR", [&](Session& s, const std::string&) {
        s.Reply(150, "Opening data connection.");
        s.OpenData();
        for (int i = 0; i < 2000 && s.SendData("abcd"); ++i)
            std::this_thread::sleep_for(20ms);
        s.CloseData();
        s.Reply(426, "Transfer aborted.");
        done = true;
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    const std::size_t before = server.Commands().size();

    const CInternetException error = Raised([&] {
        std::unique_ptr<CInternetFile> file = connection.OpenFile("slow", CFtpConnection::Access::Read);
        char buffer[16384];
        while (file->Read(buffer, sizeof buffer) > 0) {
        }
    });

    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << TextOf(error);
    EXPECT_TRUE(error.IsConnectionUsable()) << TextOf(error);
    AwaitHandlerEnd(done);
    EXPECT_TRUE(connection.Remove("next"));
    EXPECT_EQ(CommandsFrom(server, before),
              (std::vector<std::string>{"TYPE I", "EPSV", "RETR slow", "ABOR", "NOOP", "DELE next"}));
}

// --- the wait hook ------------------------------------------------------------------------

TEST(FtpWaitHookTest, IsCalledWhileASilentServerIsWaitedFor)
{
    ScriptedFtpServer server;
    server.On("CWD", [](Session& s, const std::string&) { s.Hang(); });
    StopSwitch hook;
    CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
    session.SetWaitHook(hook.Hook());
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    const int beforeWait = hook.calls;

    const CInternetException error = Raised([&] { connection.SetCurrentDirectory("/x"); });

    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << "no stop: the wait runs to its bound";
    EXPECT_GE(hook.calls - beforeWait, 5) << "the wait is sliced, the hook called between slices";
}

// A stop during a reply wait ends that wait with no text; the reply it left owed is read
// before the next command, so the connection stays in step.
TEST(FtpWaitHookTest, AStopEndsTheReplyWaitAndTheOwedReplyIsReadFirst)
{
    ScriptedFtpServer server;
    StopSwitch hook;
    server.On("CWD", [&](Session& s, const std::string&) {
        hook.StopAndAwaitSeen();
        s.Reply(250, "OK, at last.");
    });
    server.On("PWD", [](Session& s, const std::string&) { s.Send("257 \"/after\"\r\n"); });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 30s, 5s});
    session.SetWaitHook(hook.Hook());
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);

    const CInternetException stopped = Raised([&] { connection.SetCurrentDirectory("/x"); });
    EXPECT_TRUE(stopped.IsAbandoned());
    EXPECT_TRUE(TextOf(stopped).empty()) << "a stop the user asked for shows no box";

    // The stop's own clean-up: begun after the stop, it is not given up.
    std::string dir;
    ASSERT_TRUE(connection.GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/after");
}

// A stop while a retrieve waits for data: the transfer is aborted, and the clean-up that
// follows (removing what was kept) still reaches the server.
TEST(FtpWaitHookTest, AStopDuringAStalledRetrieveAbortsIt)
{
    ScriptedFtpServer server;
    StopSwitch hook;
    server.On("RETR", [&](Session& s, const std::string&) {
        s.Reply(150, "Opening data connection.");
        s.OpenData();
        s.SendData(std::string(20000, 'r'));
        while (s.SendData("r"))  // a byte now and then, until the client lets go
            std::this_thread::sleep_for(200ms);
        s.CloseData();
        s.Reply(426, "Transfer aborted.");
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 30s});
    session.SetWaitHook(hook.Hook());
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    const std::size_t before = server.Commands().size();
    std::unique_ptr<CInternetFile> file = connection.OpenFile("stalls", CFtpConnection::Access::Read);

    const CInternetException stopped = Raised([&] {
        char buffer[16384];
        std::size_t total = 0;
        while (std::size_t count = file->Read(buffer, sizeof buffer)) {
            total += count;
            if (total >= 20000)
                hook.stop = true;
        }
    });
    EXPECT_TRUE(stopped.IsAbandoned());
    EXPECT_TRUE(stopped.IsConnectionUsable());
    file.reset();

    EXPECT_TRUE(connection.Remove("part"));
    EXPECT_EQ(CommandsFrom(server, before),
              (std::vector<std::string>{"TYPE I", "EPSV", "RETR stalls", "ABOR", "NOOP", "DELE part"}));
}

// Once the stop has come (here before the connection was made), every wait is clean-up:
// bounded by the clean-up bound, not the idle timeout. The server answers DELE only long
// after that bound.
TEST(FtpWaitHookTest, CleanUpAfterAStopEndsAtTheCleanUpBound)
{
    ScriptedFtpServer server;
    server.On("DELE", [](Session& s, const std::string&) {
        std::this_thread::sleep_for(2500ms);
        s.Reply(250, "Deleted.");
    });
    StopSwitch hook;
    hook.stop = true;
    CInternetSession session("Marovinde", FtpTimeouts{5s, 60s, 1s});
    session.SetWaitHook(hook.Hook());
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);

    const CInternetException error = Raised([&] { connection.Remove("part"); });

    EXPECT_TRUE(error.IsAbandoned()) << TextOf(error);
    EXPECT_EQ(server.Commands().back(), "DELE part") << "the clean-up was sent";
}

// --- a failure the hook lets through ------------------------------------------------------

// The hook is the window's pump, whose handlers may fail: such a failure goes on to the caller
// as itself, from whatever wait it came in. The hook throws once armed; the server holds the
// answer the client waits for until it has.
struct ThrowingHook {
    std::atomic<bool> armed{false};
    std::promise<void> thrown;
    std::shared_future<void> thrownSeen = thrown.get_future().share();

    FtpWaitHook Hook()
    {
        return [this] {
            if (armed.exchange(false)) {
                thrown.set_value();
                throw std::runtime_error("out of luck");
            }
            return false;
        };
    }
    // In a server handler: waits (bounded) until the client has thrown.
    void AwaitThrow() const { thrownSeen.wait_for(10s); }
};

struct HookFailureCase {
    const char* id;
    bool passive;
    // Scripts the server; it arms the hook itself where the client cannot.
    std::function<void(ScriptedFtpServer&, ThrowingHook&)> script;
    // What the client does; it arms the hook where it can.
    std::function<void(CFtpConnection&, ThrowingHook&)> act;
};

void PrintTo(const HookFailureCase& c, std::ostream* os) { *os << c.id; }

class HookFailureTest : public ::testing::TestWithParam<HookFailureCase> {};

// The connection stays in step after the failure: the reply the cut wait left owed is read
// before the next command's, and the close still says goodbye.
TEST_P(HookFailureTest, LeavesTheConnectionInStep)
{
    const HookFailureCase& c = GetParam();
    ScriptedFtpServer server;
    ThrowingHook hook;
    c.script(server, hook);
    server.On("PWD", [](Session& s, const std::string&) { s.Send("257 \"/after\"\r\n"); });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 30s});
    session.SetWaitHook(hook.Hook());
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, c.passive);

    EXPECT_THROW(c.act(connection, hook), std::runtime_error);

    ASSERT_EQ(hook.thrownSeen.wait_for(0s), std::future_status::ready) << "the hook threw";
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/after");
    session.Close();
    EXPECT_EQ(server.Commands().back(), "QUIT");
}

void Retrieve(CFtpConnection& connection, ThrowingHook& hook, bool armAtTheEnd)
{
    std::unique_ptr<CInternetFile> file = connection.OpenFile("f", CFtpConnection::Access::Read);
    char buffer[16384];
    while (file->Read(buffer, sizeof buffer) > 0) {
    }
    hook.armed = armAtTheEnd;
    file->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, HookFailureTest,
    ::testing::Values(
        HookFailureCase{"reply",
                        true,
                        [](ScriptedFtpServer& server, ThrowingHook& hook) {
                            server.On("CWD", [&hook](Session& s, const std::string&) {
                                hook.AwaitThrow();
                                s.Reply(250, "OK.");
                            });
                        },
                        [](CFtpConnection& connection, ThrowingHook& hook) {
                            hook.armed = true;
                            connection.SetCurrentDirectory("/x");
                        }},
        HookFailureCase{"closing_reply",  // all data in, the end of the transfer awaited
                        true,
                        [](ScriptedFtpServer& server, ThrowingHook& hook) {
                            server.On("RETR", [&hook](Session& s, const std::string&) {
                                s.Reply(150, "Opening data connection.");
                                s.OpenData();
                                s.SendData("content");
                                s.CloseData();
                                hook.AwaitThrow();
                                s.Reply(226, "Transfer complete.");
                            });
                        },
                        [](CFtpConnection& connection, ThrowingHook& hook) { Retrieve(connection, hook, true); }},
        HookFailureCase{"data",
                        true,
                        [](ScriptedFtpServer& server, ThrowingHook& hook) {
                            server.On("RETR", [&hook](Session& s, const std::string&) {
                                s.Reply(150, "Opening data connection.");
                                s.OpenData();
                                hook.armed = true;
                                hook.AwaitThrow();
                                s.CloseData();
                                s.Reply(426, "Transfer aborted.");
                            });
                        },
                        [](CFtpConnection& connection, ThrowingHook& hook) { Retrieve(connection, hook, false); }},
        HookFailureCase{"active_accept",  // the server's data connection awaited
                        false,
                        [](ScriptedFtpServer& server, ThrowingHook& hook) {
                            server.On("RETR", [&hook](Session& s, const std::string&) {
                                s.Reply(150, "Opening data connection.");
                                hook.armed = true;
                                hook.AwaitThrow();
                                s.Reply(425, "Cannot open data connection.");
                            });
                        },
                        [](CFtpConnection& connection, ThrowingHook& hook) { Retrieve(connection, hook, false); }}),
    [](const ::testing::TestParamInfo<HookFailureCase>& info) { return std::string(info.param.id); });

// A failure that cuts a command line short leaves a partial line with the server: nothing
// may follow it (a QUIT would make it "DELE name...QUIT", a command of its own), so the
// connection is broken and closed. The server here reads nothing more until the client has
// thrown, and the long name fills the socket buffers.
TEST(HookFailureMidLineTest, BreaksTheConnection)
{
    ScriptedFtpServer server;
    ThrowingHook hook;
    server.On("CWD", [&hook](Session& s, const std::string&) {
        s.Reply(250, "OK.");
        hook.AwaitThrow();
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 30s});
    session.SetWaitHook(hook.Hook());
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    ASSERT_TRUE(connection.SetCurrentDirectory("/x"));
    const std::size_t before = server.Commands().size();
    hook.armed = true;

    EXPECT_THROW(connection.Remove(std::string(32 << 20, 'n')), std::runtime_error);

    const CInternetException refused = Raised([&] {
        std::string dir;
        connection.GetCurrentDirectory(dir);
    });
    EXPECT_FALSE(refused.IsConnectionUsable());
    session.Close();
    EXPECT_EQ(CommandsFrom(server, before).size(), 0u) << "no line after the partial one";
}

// --- real servers: a stopped retrieve ------------------------------------------------------

class StoppedRetrieveTest : public FtpServerTest {};

// A retrieve closed part-way (Exit during a download, a local write failure) is aborted; the
// server answers the abort and the connection is ready within the clean-up bound, not after
// the idle timeout (pure-ftpd answers nothing until it gets ABOR). How fast, the benchmark's
// "stop" measures.
TEST_P(StoppedRetrieveTest, TheConnectionIsReadyAfterTheAbort)
{
    Server().PutFile("big", std::string(32 << 20, 'b'));
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        CInternetSession session("Marovinde", FtpTimeouts{5s, 60s});
        CFtpConnection& connection =
            *session.GetFtpConnection(Server().Address(), Server().User(), Server().Password(), 0, passive);
        std::unique_ptr<CInternetFile> file = connection.OpenFile(Server().ServerPath("big"), CFtpConnection::Access::Read);
        char buffer[16384];
        ASSERT_GT(file->Read(buffer, sizeof buffer), 0u);

        EXPECT_NO_THROW(file->Close());

        std::string dir;
        EXPECT_TRUE(connection.GetCurrentDirectory(dir)) << "the abort was answered in time";
        file = connection.OpenFile(Server().ServerPath("big"), CFtpConnection::Access::Read);
        EXPECT_GT(file->Read(buffer, sizeof buffer), 0u) << "and the next transfer works";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedRetrieveTest,
                         ::testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                                           FtpServerFixture::Kind::PureFtpd, FtpServerFixture::Kind::ProFtpd),
                         FtpServerKindName);

}  // namespace
