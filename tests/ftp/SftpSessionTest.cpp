// The SSH side of the session: where ~/.ssh/config leads a host, a server that accepts and
// says nothing, a stop during that wait, and a login refused with the methods the server
// offered.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "ftp/InternetSession.h"
#include "ftp/SshConfig.h"
#include "support/InternetErrors.h"
#include "support/SshServer.h"
#include "support/StopSwitch.h"

namespace {

using namespace std::chrono_literals;

struct ConfigCase {
    const char* id;
    const char* host;
    int port;
    bool portGiven;
    const char* user;
    const char* config;
    const char* expectedHost;
    int expectedPort;
    const char* expectedUser;
    const char* firstIdentity;  // under the home; the standard three follow
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.id; }

class SshTargetTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(SshTargetTest, TakesTheFirstValueOfTheMatchingBlocks)
{
    const ConfigCase& c = GetParam();
    const SshTarget target = SshTargetFor(c.host, c.port, c.portGiven, c.user, "/home/u", c.config);
    EXPECT_EQ(target.host, c.expectedHost);
    EXPECT_EQ(target.port, c.expectedPort);
    EXPECT_EQ(target.user, c.expectedUser);
    ASSERT_FALSE(target.identityFiles.empty());
    EXPECT_EQ(target.identityFiles.front(), std::string("/home/u/") + c.firstIdentity);
    EXPECT_EQ(target.identityFiles.back(), "/home/u/.ssh/id_rsa");
}

constexpr const char* kConfig =
    "# backups\n"
    "Host nas\n"
    "    HostName 192.168.1.20\n"
    "    Port 2222\n"
    "    User backup\n"
    "    IdentityFile ~/.ssh/nas_key\n"
    "Host *.example.jp !secret.example.jp\n"
    "    User=web\n"
    "    Port 2022\n"
    "Host *\n"
    "    Port 22\n"
    "    User everyone\n";

INSTANTIATE_TEST_SUITE_P(
    Config, SshTargetTest,
    testing::Values(
        ConfigCase{"alias", "nas", 22, false, "", kConfig, "192.168.1.20", 2222, "backup", ".ssh/nas_key"},
        ConfigCase{"field_user_and_port_win", "nas", 22, true, "me", kConfig, "192.168.1.20", 22, "me", ".ssh/nas_key"},
        ConfigCase{"pattern_with_equals", "www.example.jp", 22, false, "", kConfig, "www.example.jp", 2022, "web",
                   ".ssh/id_ed25519"},
        ConfigCase{"negated_pattern", "secret.example.jp", 22, false, "", kConfig, "secret.example.jp", 22,
                   "everyone", ".ssh/id_ed25519"},
        ConfigCase{"case_of_host", "NAS", 22, false, "", kConfig, "192.168.1.20", 2222, "backup", ".ssh/nas_key"},
        ConfigCase{"no_config", "host", 2200, true, "me", "", "host", 2200, "me", ".ssh/id_ed25519"}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.id); });

// A loopback port that takes connections (the system's backlog) and never says a word.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        listen(m_fd, 4);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    std::string Address() const { return "sftp://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(SftpSilentServerTest, TheGreetingWaitEndsAtItsBoundPumpingTheHook)
{
    SilentListener server;
    StopSwitch hook;
    CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
    session.SetWaitHook(hook.Hook());

    const CInternetException error = Raised([&] { session.GetFtpConnection(server.Address(), "u", "", 0, true); });

    EXPECT_FALSE(error.IsAbandoned());
    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << TextOf(error);
    EXPECT_GE(hook.calls, 5) << "the wait is sliced, the hook called between slices";
}

TEST(SftpSilentServerTest, AStopEndsTheWaitWithoutAText)
{
    SilentListener server;
    StopSwitch hook;
    CInternetSession session("Marovinde", FtpTimeouts{5s, 60s});
    session.SetWaitHook(hook.Hook());
    std::thread stopper([&hook] {
        std::this_thread::sleep_for(300ms);  // the wait for the greeting has begun
        hook.StopAndAwaitSeen();
    });

    const CInternetException error = Raised([&] { session.GetFtpConnection(server.Address(), "u", "", 0, true); });
    stopper.join();

    EXPECT_TRUE(error.IsAbandoned());
    EXPECT_EQ(TextOf(error), "");
}

TEST(SftpLoginTest, ARefusedLoginNamesTheMethodsTheServerOffered)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    server.TrustInUserKnownHosts(false);
    std::filesystem::remove(server.Home() + "/.ssh/id_ed25519");  // no key the server knows
    CInternetSession session("Marovinde");

    const CInternetException error =
        Raised([&] { session.GetFtpConnection(server.Address(), server.User(), "wrong", 0, true); });

    EXPECT_TRUE(error.IsRefusedForGood());
    EXPECT_NE(TextOf(error).find("サーバーが受け付ける認証方法: publickey"), std::string::npos) << TextOf(error);
}

// The kinds of login after the host key: an agent's key, a key file, a password.
TEST(SftpLoginTest, TheAgentsKeyLogsInWhereNoKeyFileIs)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    server.TrustInUserKnownHosts(false);
    const std::string key = server.Home() + "/agent_key";
    std::filesystem::rename(server.Home() + "/.ssh/id_ed25519", key);
    std::filesystem::remove(server.Home() + "/.ssh/id_ed25519.pub");
    const TestAgent agent(key);
    CInternetSession session("Marovinde");

    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), server.User(), "", 0, true);

    EXPECT_TRUE(connection.CreateDirectory(server.ServerPath("made")));
    EXPECT_TRUE(std::filesystem::is_directory(server.ServerPath("made")));
}

TEST(SftpLoginTest, APasswordLogsInWhereTheServerTakesIt)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = ThrowawayAccount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const ThrowawayAccount account;
    SshServerFixture server(true);
    server.TrustInUserKnownHosts(false);
    CInternetSession session("Marovinde");

    const CInternetException wrong =
        Raised([&] { session.GetFtpConnection(server.Address(), account.Name(), "wrong", 0, true); });
    EXPECT_NE(TextOf(wrong).find("publickey,password"), std::string::npos) << TextOf(wrong);
    EXPECT_EQ(TextOf(wrong).find("wrong"), std::string::npos) << "never the password";

    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), account.Name(), account.Password(), 0, true);
    std::string current;
    EXPECT_TRUE(connection.SetCurrentDirectory("/tmp"));
    EXPECT_TRUE(connection.GetCurrentDirectory(current));
    EXPECT_EQ(current, "/tmp");
}

}  // namespace
