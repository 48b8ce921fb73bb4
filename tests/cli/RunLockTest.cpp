// One run at a time on a profile and on a server folder: the program run as processes
// against a real server, and the window's run (the dialog's logic) beside one of them.
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "control/BackupDlg.h"
#include "support/FtpServer.h"
#include "support/ScriptedView.h"
#include "support/TempDir.h"

namespace {
constexpr char kAnotherRun[] = "ほかのバックアップまたは復元が実行中です。";
// The server reads each upload at 128 KiB/s (its limit is per data connection and lets the
// first bytes through at once): a run of three files of 512 KiB takes about six seconds,
// time enough for a second run beside it.
constexpr int kFiles = 3;
constexpr std::size_t kFileSize = 512 * 1024;
constexpr int kSlowBytesPerSecond = 128 * 1024;

// Bytes that do not repeat: the server's limit holds for them (a file of one repeated byte
// went through at full speed).
std::string FileContent()
{
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
}

class RunLockTest : public testing::Test {
protected:
    RunLockTest() : server(FtpServerFixture::Kind::Pyftpdlib, kSlowBytesPerSecond)
    {
        for (int i = 0; i < kFiles; ++i) WriteFile(local / ("f" + std::to_string(1000 + i)), FileContent());
    }

    std::string Profile(const std::string& name, const std::string& remote)
    {
        const std::string path = home / ("config/" + name + ".INI");
        WriteFile(path, ProfileText(server, server.Password(), local.Path(), remote));
        return path;
    }

    std::vector<std::string> Backup(const std::string& profile) { return {"--backup", "--profile", profile}; }

    TempDir home;
    TempDir local;
    FtpServerFixture server;
};

// XDG_CONFIG_HOME set for this test process while the object lives.
class ConfigHomeFor {
public:
    explicit ConfigHomeFor(const std::string& folder)
    {
        if (const char* own = std::getenv("XDG_CONFIG_HOME")) m_saved = own;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ConfigHomeFor()
    {
        if (m_saved) {
            setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    ConfigHomeFor(const ConfigHomeFor&) = delete;
    ConfigHomeFor& operator=(const ConfigHomeFor&) = delete;

private:
    std::optional<std::string> m_saved;
};

bool Refused(const ProgramRun::Result& result)
{
    return result.exitStatus == 1 && result.err.find(kAnotherRun) != std::string::npos &&
           result.out.find("Copy ") == std::string::npos && result.out.find("CheckDir ") == std::string::npos;
}
}  // namespace

TEST_F(RunLockTest, OfTwoBackupsOfOneProfileStartedTogetherOneRunsAndTheOtherChangesNothing)
{
    const std::string profile = Profile("Marovinde", "/backup");
    ProgramRun first(Backup(profile), NoDisplayEnvironment(home));
    ProgramRun second(Backup(profile), NoDisplayEnvironment(home));
    const ProgramRun::Result results[] = {first.Finish(), second.Finish()};

    const int refused = Refused(results[0]) + Refused(results[1]);
    ASSERT_EQ(refused, 1) << results[0].err << "\n----\n" << results[1].err;
    const ProgramRun::Result& ran = Refused(results[0]) ? results[1] : results[0];
    EXPECT_EQ(ran.exitStatus, 0) << ran.err;
    EXPECT_EQ(server.ReadFile("backup/f1000"), FileContent());
    EXPECT_EQ(server.ReadFile("backup/f" + std::to_string(1000 + kFiles - 1)), FileContent());
}

// Another profile on the same server folder is kept out too, however the folder is typed;
// one on another folder of the server runs beside it.
TEST_F(RunLockTest, AnotherProfileOnTheSameServerFolderWaitsItsTurnOneOnAnotherFolderDoesNot)
{
    ProgramRun running(Backup(Profile("first", "/backup")), NoDisplayEnvironment(home));
    ASSERT_TRUE(running.WaitForOutput("Copy "));

    struct Case {
        const char* id;
        const char* remote;
        bool refused;
    };
    for (const Case& testCase : {Case{"same_folder", "/backup", true}, Case{"trailing_slash", "/backup/", true},
                                 Case{"other_folder", "/other", false}}) {
        SCOPED_TRACE(testCase.id);
        ProgramRun beside(Backup(Profile(testCase.id, testCase.remote)), NoDisplayEnvironment(home));
        const ProgramRun::Result result = beside.Finish();
        if (testCase.refused) {
            EXPECT_TRUE(Refused(result)) << result.exitStatus << "\n" << result.out << result.err;
        } else {
            EXPECT_EQ(result.exitStatus, 0) << result.err;
        }
    }
    EXPECT_EQ(running.Finish().exitStatus, 0);
}

TEST_F(RunLockTest, ARunKilledWithItsLockDoesNotBlockTheNextOne)
{
    const std::string profile = Profile("Marovinde", "/backup");
    ProgramRun killed(Backup(profile), NoDisplayEnvironment(home));
    ASSERT_TRUE(killed.WaitForOutput("Copy "));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish().signal, SIGKILL);

    ProgramRun next(Backup(profile), NoDisplayEnvironment(home));
    const ProgramRun::Result result = next.Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(server.ReadFile("backup/f" + std::to_string(1000 + kFiles - 1)), FileContent());
}

// The window's Backup and Restore, pressed while a timer's run has the profile: a box says
// so, and neither the server nor the local folder changes.
TEST_F(RunLockTest, TheWindowsRunMeanwhileShowsABoxAndChangesNothing)
{
    const std::string profile = Profile("Marovinde", "/backup");
    server.PutFile("backup/only-on-server.txt", "server");
    ProgramRun running(Backup(profile), NoDisplayEnvironment(home));
    ASSERT_TRUE(running.WaitForOutput("Copy "));

    // The window finds the locks where the timer's run does: under the same configuration folder.
    const ConfigHomeFor configHome(home / "config");
    for (const int command : {ids::kOk, ids::kRestore}) {
        SCOPED_TRACE(command);
        ScriptedView view;
        CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile, nullptr});
        view.Attach(dialog);
        dialog.OnInitDialog();
        dialog.OnCommand(command);
        ASSERT_EQ(view.Infos().size(), 1u);
        EXPECT_TRUE(view.Infos()[0].starts_with(kAnotherRun)) << view.Infos()[0];
        EXPECT_NE(view.Infos()[0].find(profile), std::string::npos) << view.Infos()[0];
        EXPECT_TRUE(view.LogLines().empty() || view.LogLines() == std::vector<std::string>{""});
        EXPECT_TRUE(view.Questions().empty());
        EXPECT_FALSE(dialog.m_bLastRunCompleted);
    }
    EXPECT_EQ(running.Finish().exitStatus, 0);
    // The restore would have fetched the file only the server had into the local folder.
    EXPECT_FALSE(PathExists(local / "only-on-server.txt"));
}
