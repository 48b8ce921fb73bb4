// Scheduled runs that recover: a backup without a window tries again after a failure that may
// pass with time, 1, 5 and 15 minutes apart, and never after a refusal. The waits are the
// test's own; the server is scripted to fail as a restarting or refusing one does.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "cli/BackupRetries.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleBackup.h"
#include "support/LoopbackPort.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;
using Session = ScriptedFtpServer::Session;

namespace {

// Notes each wait and, as the time passing would, lets the server come back.
class FakeWait : public RetryWait {
public:
    bool Wait(seconds delay) override
    {
        waits.push_back(delay);
        serverUp = true;
        return true;
    }
    std::vector<seconds> waits;
    std::atomic<bool> serverUp{false};
};

std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

enum class Failure {
    Greeting421,       // a server restarting: "421" and the connection closed
    DropAfterUser,     // the connection breaks during the login
    Login530,          // the login is refused
    UntrustedCertificate,
};

struct RetryCase {
    const char* id;
    Failure failure;
    bool comesBack;                  // the server works once a wait has passed
    std::optional<int> retriesArgument;
    std::optional<int> profileRetries;  // [Schedule] Retries
    std::vector<seconds> waits;
    int exitStatus;
};

const RetryCase kCases[] = {
    {"restarting_server_comes_back", Failure::Greeting421, true, {}, {}, {minutes(1)}, kExitCompleted},
    {"broken_login_comes_back", Failure::DropAfterUser, true, {}, {}, {minutes(1)}, kExitCompleted},
    {"down_for_good_three_more_tries", Failure::Greeting421, false, {}, {}, {minutes(1), minutes(5), minutes(15)},
     kExitFailed},
    {"profile_says_one_retry", Failure::Greeting421, false, {}, 1, {minutes(1)}, kExitFailed},
    {"option_overrides_profile", Failure::Greeting421, false, 2, 5, {minutes(1), minutes(5)}, kExitFailed},
    {"retries_0", Failure::Greeting421, true, 0, {}, {}, kExitFailed},
    {"login_refused_is_not_retried", Failure::Login530, true, {}, {}, {}, kExitFailed},
    {"certificate_refused_is_not_retried", Failure::UntrustedCertificate, true, {}, {}, {}, kExitFailed},
};

class RetriesTest : public testing::TestWithParam<RetryCase> {
protected:
    void SetUp() override
    {
        ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
        WriteFile(local / "a.txt", "alpha");
    }

    std::vector<std::string> Records() const
    {
        std::vector<std::string> texts;
        const std::string folder = state / "Marovinde/logs";
        if (!fs::exists(folder)) return texts;
        std::vector<fs::path> paths{fs::directory_iterator(folder), fs::directory_iterator()};
        // By the second each run started in, then within it "_backup.log", "_backup-2.log" ...:
        // two tries in one second and a third in the next are three names in that order.
        const auto startThenNumber = [](const fs::path& path) {
            const std::string stem = path.stem().string();
            const std::size_t kind = stem.rfind("_backup");
            const std::size_t dash = stem.find('-', kind);
            return std::pair(stem.substr(0, kind), dash == std::string::npos ? 1 : std::stoi(stem.substr(dash + 1)));
        };
        std::sort(paths.begin(), paths.end(),
                  [&](const fs::path& a, const fs::path& b) { return startThenNumber(a) < startThenNumber(b); });
        for (const fs::path& path : paths) texts.push_back(ReadFile(path.string()));
        return texts;
    }

    TempDir state;
    TempDir local;
    TempDir config;
};

TEST_P(RetriesTest, TriesAgainOnlyAfterAFailureThatMayPass)
{
    const RetryCase& c = GetParam();
    FakeWait wait;
    ScriptedFtpServer server;
    const TestCertificate certificate;
    if (c.failure == Failure::UntrustedCertificate) server.EnableTls(certificate);
    server.OnGreeting([&](Session& s, const std::string&) {
        if (c.failure == Failure::Greeting421 && !(c.comesBack && wait.serverUp)) {
            s.Reply(421, "Service not available, closing control connection.");
            return;
        }
        s.Reply(220, "Scripted server ready.");
    });
    const ScriptedFtpServer::Handler user = server.BuiltIn("USER");
    server.On("USER", [&, user](Session& s, const std::string& name) {
        if (c.failure == Failure::DropAfterUser && !wait.serverUp) {
            s.CloseControl();
            return;
        }
        user(s, name);
    });
    const std::string password = c.failure == Failure::Login530 ? "wrong" : "secret";
    std::string profile = "[Server]\nName=" + server.Address() + "\nUser=test\nPass=" + password +
                          "\nKanji=0\nPassive=1\n[Folder0]\nCheck=1\nLocal=" + local.Path() + "\nRemote=/b\n";
    if (c.profileRetries) profile += "[Schedule]\nRetries=" + std::to_string(*c.profileRetries) + "\n";
    WriteFile(config / "Marovinde.INI", profile);
    CommandLine line;
    line.action = CommandLine::Action::Backup;
    line.profilePath = config / "Marovinde.INI";
    line.retries = c.retriesArgument;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();

    const int status = RunConsoleBackup("Marovinde", line, out, err, wait);

    const std::string logged = Contents(out);
    const std::string boxes = Contents(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, c.exitStatus) << logged << boxes;
    EXPECT_EQ(wait.waits, c.waits);
    // One log file a try; each further one says which it is.
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), c.waits.size() + 1) << logged;
    const std::size_t tries = records.size();
    for (std::size_t i = 1; i < tries; ++i) {
        EXPECT_NE(logged.find("\nRetry " + std::to_string(i) + " of "), std::string::npos) << logged;
        EXPECT_NE(records[i].find(" Try " + std::to_string(i + 1) + " of "), std::string::npos) << records[i];
    }
    // The scripted server's PWD names "/" whatever the folder.
    if (c.exitStatus == kExitCompleted) EXPECT_EQ(server.StoredFile("//a.txt"), "alpha");
}

INSTANTIATE_TEST_SUITE_P(Failures, RetriesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.id); });

// The real program: the first try finds nobody listening, and SIGTERM during the wait that
// follows ends the program at once, with no further try.
TEST(RetriesWaitTest, SigtermDuringTheWaitEndsTheProgramWithoutAnotherTry)
{
    const RefusingLoopbackPort refusing;
    TempDir home;
    TempDir local;
    WriteFile(local / "a.txt", "alpha");
    WriteFile(home / "config/Marovinde.INI", "[Server]\nName=127.0.0.1:" + std::to_string(refusing.Port()) +
                                                 "\nUser=test\nPass=secret\nPassive=1\n[Folder0]\nCheck=1\nLocal=" +
                                                 local.Path() + "\nRemote=/b\n");

    ProgramRun run({"--backup"}, NoDisplayEnvironment(home));
    ASSERT_TRUE(run.WaitForOutput("Retry 1 of 3 in 1 min\n"));
    run.Signal(SIGTERM);
    const ProgramRun::Result result = run.Finish();

    EXPECT_EQ(result.signal, 0) << "it ended by itself, not by the test's kill after a minute";
    EXPECT_EQ(result.exitStatus, kExitFailed) << result.err;
    EXPECT_TRUE(result.out.ends_with("End of Backup\nRetry 1 of 3 in 1 min\n")) << result.out;
}

}  // namespace
