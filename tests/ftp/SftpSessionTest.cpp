// The SSH side of the session: where ~/.ssh/config leads a host, a server that accepts and
// says nothing, a stop during that wait, and a login refused with the methods the server
// offered.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "ftp/InternetSession.h"
#include "ftp/SshConfig.h"
#include "support/InternetErrors.h"
#include "support/SshServer.h"
#include "support/StopSwitch.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Each row holds the arguments of one SshTargetFor call and the target it must give. portGiven
// tells a chosen port from a mere default: "alias" passes 22 with false and gets the config's
// 2222, while "field_user_and_port_win" passes 22 with true and keeps 22. An empty user likewise
// leaves the choice to the config, and after it to the local account.
struct ConfigCase {
    const char* id;
    const char* host;
    int port;
    bool portGiven;
    const char* user;
    const char* config;  // ~/.ssh/config; "{home}" stands for the home folder
    const char* expectedHost;
    int expectedPort;
    const char* expectedUser;
    const char* firstIdentity;  // under the home, "{u}" the local user; the standard three follow
    // The default lets a row without further files leave this out. "{home}" is filled in here too.
    std::vector<std::pair<const char*, const char*>> files = {};  // more files under the home
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConfigCase; without it a failing row would be shown as raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.id; }

std::string Filled(std::string text, const std::string& placeholder, const std::string& value)
{
    // The search goes on behind the inserted value, so a value that contains the placeholder is
    // not filled again and the loop ends. The placeholder must not be empty, since an empty one is
    // found at every position. With "/h" for "{home}", "{home}/a {home}/b" becomes "/h/a /h/b",
    // the second search starting at 2.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

class SshTargetTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(SshTargetTest, TakesTheFirstValueOfTheMatchingBlocks)
{
    const ConfigCase& c = GetParam();
    const TempDir home;
    // The included files must be on disk before SshTargetFor runs. The main config is handed over
    // as text, so .ssh/config exists only in the row that writes it to include itself.
    for (const auto& [path, content] : c.files) WriteFile(home / path, Filled(content, "{home}", home.Path()));
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);

    // The temporary folder stands in for the home, so "~", "%d" and relative includes resolve
    // below it and the developer's own ~/.ssh plays no part in the expected values.
    const SshTarget target =
        SshTargetFor(c.host, c.port, c.portGiven, c.user, home.Path(), Filled(c.config, "{home}", home.Path()));

    EXPECT_EQ(target.host, c.expectedHost);
    EXPECT_EQ(target.port, c.expectedPort);
    EXPECT_EQ(target.user, Filled(c.expectedUser, "{u}", me->pw_name));
    // This has to be an ASSERT: front() and back() below are undefined on an empty list.
    ASSERT_FALSE(target.identityFiles.empty());
    EXPECT_EQ(target.identityFiles.front(), home / Filled(c.firstIdentity, "{u}", me->pw_name));
    // Checked for every row, also those with an IdentityFile of their own: a configured key goes
    // ahead of the standard ones and does not replace them.
    EXPECT_EQ(target.identityFiles.back(), home / ".ssh/id_rsa");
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
        ConfigCase{"no_config", "host", 2200, true, "me", "", "host", 2200, "me", ".ssh/id_ed25519"},
        ConfigCase{"no_user_anywhere_is_the_local_one", "host", 22, false, "", "", "host", 22, "{u}", ".ssh/id_ed25519"},
        ConfigCase{"match_block_applies_to_nothing", "nas", 22, false, "",
                   "Match host nas\n  User matched\n  Port 2000\nHost *\n  User hosted\n", "nas", 22, "hosted",
                   ".ssh/id_ed25519"},
        // Include: relative to ~/.ssh, globs in name order, the first value still wins.
        ConfigCase{"include_glob_in_name_order", "nas", 22, false, "", "Include conf.d/*.conf\nHost *\n  User last\n",
                   "10.0.0.1", 2201, "first", ".ssh/id_ed25519",
                   {{".ssh/conf.d/20-b.conf", "Host nas\n  HostName 10.0.0.2\n  User second\n"},
                    {".ssh/conf.d/10-a.conf", "Host nas\n  HostName 10.0.0.1\n  Port 2201\n  User first\n"},
                    {".ssh/conf.d/05-a.txt", "Host *\n  User not_a_conf\n"}}},
        ConfigCase{"include_tilde_and_absolute", "nas", 22, false, "",
                   "Include ~/more/ports.conf {home}/more/users.conf\n", "nas", 2301, "absolute", ".ssh/id_ed25519",
                   {{"more/ports.conf", "Port 2301\n"}, {"more/users.conf", "User absolute\n"}}},
        ConfigCase{"include_inside_a_block_not_matching_applies_nothing", "nas", 22, false, "",
                   "Host other\n  Include other.conf\nHost *\n  User outer\n", "nas", 22, "outer", ".ssh/id_ed25519",
                   {{".ssh/other.conf", "User inner\nHost *\n  Port 2400\n"}}},
        ConfigCase{"include_inside_a_matching_block", "nas", 22, false, "",
                   "Host nas\n  Include nas.conf\n  Port 2500\n", "nas", 2500, "inner", ".ssh/id_ed25519",
                   {{".ssh/nas.conf", "User inner\nHost elsewhere\n  Port 2999\n"}}},
        ConfigCase{"include_missing_is_no_error", "nas", 22, false, "", "Include nowhere.conf none*/*.conf\nUser me2\n",
                   "nas", 22, "me2", ".ssh/id_ed25519"},
        ConfigCase{"include_of_itself_ends", "nas", 22, false, "", "Include config\nUser looped\n", "nas", 22,
                   "looped", ".ssh/id_ed25519", {{".ssh/config", "Include config\nUser looped\n"}}},
        // Tokens: HostName takes the host given, IdentityFile where the connection goes.
        ConfigCase{"token_host_in_hostname", "nas", 22, false, "", "Host nas\n  HostName %h.lan\n", "nas.lan", 22,
                   "{u}", ".ssh/id_ed25519"},
        ConfigCase{"tokens_in_identity_file", "nas", 22, false, "",
                   "Host nas\n  HostName 10.0.0.9\n  Port 2222\n  User bk\n  IdentityFile %d/keys/%r@%h:%p\n", "10.0.0.9",
                   2222, "bk", "keys/bk@10.0.0.9:2222"},
        ConfigCase{"field_user_and_port_in_tokens", "nas", 2022, true, "me", "Host nas\n  User bk\n  IdentityFile ~/%r_%p\n",
                   "nas", 2022, "me", "me_2022"},
        ConfigCase{"local_user_and_percent", "nas", 22, false, "", "IdentityFile ~/.ssh/%u_%%_key\n", "nas", 22, "{u}",
                   ".ssh/{u}_%_key"},
        ConfigCase{"unknown_token_stays_as_written", "nas", 22, false, "", "IdentityFile ~/.ssh/%z%\n", "nas", 22, "{u}",
                   ".ssh/%z%"}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.id); });

// The further connections of a run read the config on threads of their own, all at once.
TEST(SshTargetThreadsTest, ThreadsReadingAtOnceEachNameTheLocalUser)
{
    const TempDir home;
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    // Copied before the threads start, because getpwuid returns static storage that a later lookup
    // may overwrite.
    const std::string expected = me->pw_name;

    // Sized once and not grown afterwards: each thread holds a reference to its own element, which
    // a reallocation would leave dangling.
    std::vector<std::string> users(4);
    std::vector<std::thread> threads;
    for (std::string& user : users)
        threads.emplace_back([&user, &home] {
            // With no user given and an empty config, each call has to look up the local account.
            // The many rounds make the lookups of the four threads overlap; only the last result
            // of each is kept for the check.
            for (int i = 0; i < 200; ++i) user = SshTargetFor("host", 22, false, "", home.Path(), "").user;
        });
    // The strings may be read only after the joins, which order the threads' writes before the
    // checks.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& user : users) EXPECT_EQ(user, expected);
}

// A loopback port that takes connections (the system's backlog) and never says a word.
class SilentListener {
public:
    // accept is not called anywhere: the kernel completes the handshake for a listening socket by
    // itself, so the client's connect succeeds and its wait for the greeting begins.
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, which makes bind pick a free one. getsockname then fills in
        // the real number, and takes the length by pointer because it writes it back.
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
    // Declared before the session, so it is destroyed after the session that holds its hook.
    StopSwitch hook;
    // The second bound is the one that ends this wait; the test below raises it to 60 s with the
    // same silent server.
    CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
    session.SetWaitHook(hook.Hook());

    const CInternetException error = Raised([&] { session.GetFtpConnection(server.Address(), "u", "", 0, true); });

    // A wait that ran out must stay distinct from one the user stopped, which has no text.
    EXPECT_FALSE(error.IsAbandoned());
    EXPECT_NE(TextOf(error).find("時間切れ"), std::string::npos) << TextOf(error);
    EXPECT_GE(hook.calls, 5) << "the wait is sliced, the hook called between slices";
}

TEST(SftpSilentServerTest, AStopEndsTheWaitWithoutAText)
{
    SilentListener server;
    StopSwitch hook;
    // The bound is far beyond the 300 ms before the stop, so the stop and not a timeout ends the
    // wait.
    CInternetSession session("Marovinde", FtpTimeouts{5s, 60s});
    session.SetWaitHook(hook.Hook());
    std::thread stopper([&hook] {
        std::this_thread::sleep_for(300ms);  // the wait for the greeting has begun
        hook.StopAndAwaitSeen();
    });

    const CInternetException error = Raised([&] { session.GetFtpConnection(server.Address(), "u", "", 0, true); });
    // Joined before the checks: a std::thread destroyed while still joinable terminates the
    // program, and the thread uses hook.
    stopper.join();

    EXPECT_TRUE(error.IsAbandoned());
    EXPECT_EQ(TextOf(error), "");
}

TEST(SftpLoginTest, ARefusedLoginNamesTheMethodsTheServerOffered)
{
    // GTEST_SKIP returns from the test, so the check has to come before the fixture is built.
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    server.TrustInUserKnownHosts(false);
    std::filesystem::remove(server.Home() + "/.ssh/id_ed25519");  // no key the server knows
    CInternetSession session("Marovinde");

    const CInternetException error =
        Raised([&] { session.GetFtpConnection(server.Address(), server.User(), "wrong", 0, true); });

    EXPECT_TRUE(error.IsRefusedForGood());
    // The search also accepts a longer list that begins with publickey. The whole text is printed
    // on failure to show what was really said.
    EXPECT_NE(TextOf(error).find("サーバーが受け付ける認証方法: publickey"), std::string::npos) << TextOf(error);
}

// The kinds of login after the host key: an agent's key, a key file, a password.
TEST(SftpLoginTest, TheAgentsKeyLogsInWhereNoKeyFileIs)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    server.TrustInUserKnownHosts(false);
    const std::string key = server.Home() + "/agent_key";
    // The key is moved away from its standard name before the agent is given the new path, so a
    // login cannot come from a key file found under .ssh.
    std::filesystem::rename(server.Home() + "/.ssh/id_ed25519", key);
    std::filesystem::remove(server.Home() + "/.ssh/id_ed25519.pub");
    // Built before the session and therefore destroyed after it, so the agent is there for the
    // whole login.
    const TestAgent agent(key);
    CInternetSession session("Marovinde");

    // The pointer is not deleted here, and the connection is used only while the session lives.
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), server.User(), "", 0, true);

    EXPECT_TRUE(connection.CreateDirectory(server.ServerPath("made")));
    EXPECT_TRUE(std::filesystem::is_directory(server.ServerPath("made")));
}

TEST(SftpLoginTest, APasswordLogsInWhereTheServerTakesIt)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = ThrowawayAccount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const ThrowawayAccount account;
    SshServerFixture server(SshLogin::Password);
    server.TrustInUserKnownHosts(false);
    CInternetSession session("Marovinde");

    // The wrong password goes first, on the session that logs in properly below: a refusal must
    // not spoil the next attempt.
    const CInternetException wrong =
        Raised([&] { session.GetFtpConnection(server.Address(), account.Name(), "wrong", 0, true); });
    EXPECT_NE(TextOf(wrong).find("publickey,password"), std::string::npos) << TextOf(wrong);
    // The search works because the password tried is a word that the message has no other reason
    // to contain.
    EXPECT_EQ(TextOf(wrong).find("wrong"), std::string::npos) << "never the password";

    // The same session and server as before; only the password differs, so it alone decides
    // between refusal and login.
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), account.Name(), account.Password(), 0, true);
    std::string current;
    EXPECT_TRUE(connection.SetCurrentDirectory("/tmp"));
    EXPECT_TRUE(connection.GetCurrentDirectory(current));
    EXPECT_EQ(current, "/tmp");
}

// Where the server offers no password method, the password field answers PAM's prompt.
TEST(SftpLoginTest, KeyboardInteractiveAnswersWithThePasswordWhereOnlyItIsOffered)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = ThrowawayAccount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // A third condition beside the server and the account: this kind of login has needs of its
    // own, and the test is skipped where they are not met.
    if (const std::string why = SshServerFixture::KeyboardInteractiveUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const ThrowawayAccount account;
    SshServerFixture server(SshLogin::KeyboardInteractive);
    server.TrustInUserKnownHosts(false);
    std::filesystem::remove(server.Home() + "/.ssh/id_ed25519");  // only the password can let it in
    CInternetSession session("Marovinde");

    const CInternetException wrong =
        Raised([&] { session.GetFtpConnection(server.Address(), account.Name(), "wrong", 0, true); });
    EXPECT_TRUE(wrong.IsRefusedForGood());
    // The list has no plain password method, which shows that the password given can only have
    // been used to answer a prompt.
    EXPECT_NE(TextOf(wrong).find("publickey,keyboard-interactive"), std::string::npos) << TextOf(wrong);
    EXPECT_EQ(TextOf(wrong).find("wrong"), std::string::npos) << "never the password";

    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), account.Name(), account.Password(), 0, true);
    std::string current;
    EXPECT_TRUE(connection.SetCurrentDirectory("/tmp"));
    EXPECT_TRUE(connection.GetCurrentDirectory(current));
    EXPECT_EQ(current, "/tmp");
    // A successful login alone would not tell which method let the client in; the server's log
    // does.
    EXPECT_NE(server.ServerLog().find("Accepted keyboard-interactive/pam for " + account.Name()), std::string::npos)
        << server.ServerLog();
}

}  // namespace
