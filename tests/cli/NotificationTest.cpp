// A scheduled run that fails or meets a question says so on the desktop, through a session
// bus's notification service: here a bus and a service of the test's own. Without a bus,
// nothing is shown and nothing is said.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "cli/ConsoleBackup.h"
#include "support/FakeNotificationService.h"
#include "support/FtpServer.h"
#include "support/LoopbackPort.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class NotificationTest : public testing::Test {
protected:
    // When no service can be had, the skip returns from here and the test body does not run, so
    // service is not used while null. ReadsMarkup is called here and not in a constructor, where a
    // virtual call would not reach the override.
    void SetUp() override
    {
        const std::string unavailable = FakeNotificationService::Unavailable();
        if (!unavailable.empty()) GTEST_SKIP() << unavailable;
        service = std::make_unique<FakeNotificationService>(ReadsMarkup());
    }
    virtual bool ReadsMarkup() const { return false; }

    // Writes the profile anew and runs one backup to its end. An empty localFolder stands for the
    // fixture's own local folder. With withBus false the service still runs but its address is not
    // passed on, so Received can show that nothing came.
    ProgramRun::Result Backup(const std::string& serverAddress, bool withBus, const std::string& localFolder = {})
    {
        // Folder0 in the profile is the pair that the messages call pair 1 (ペア 1).
        WriteFile(home / "config/Marovinde.INI", "[Server]\nName=" + serverAddress + "\nUser=test\nPass=secret\n"
                                                 "Passive=1\n[Folder0]\nCheck=1\nLocal=" +
                                                 (localFolder.empty() ? local.Path() : localFolder) +
                                                 "\nRemote=/b\n");
        std::map<std::string, std::string> environment = NoDisplayEnvironment(home);
        if (withBus) environment["DBUS_SESSION_BUS_ADDRESS"] = service->Address();
        // Where a desktop session's bus would be: here, none.
        environment["XDG_RUNTIME_DIR"] = runtime.Path();
        // 0 retries lets a refused connection end the run without further tries.
        ProgramRun run({"--backup", "--retries", "0"}, environment);
        return run.Finish();
    }

    // The one log file the run left.
    std::string LogFile() const
    {
        // The iterator throws if the logs folder is missing; a folder without entries gives an
        // empty string. Only the first entry is read, in unspecified order, so this fits a home
        // where one run has taken place.
        const fs::directory_iterator logs(home / ".local/state/Marovinde/logs");
        return logs == fs::directory_iterator() ? std::string() : logs->path().string();
    }

    std::unique_ptr<FakeNotificationService> service;
    TempDir home;
    TempDir local;
    TempDir runtime;
};

TEST_F(NotificationTest, AFailedRunSendsOneNotificationWithThePairTheErrorAndTheLogFile)
{
    const RefusingLoopbackPort refusing;
    const std::string address = "127.0.0.1:" + std::to_string(refusing.Port());
    WriteFile(local / "a.txt", "a");

    const ProgramRun::Result result = Backup(address, true);

    EXPECT_EQ(result.exitStatus, kExitFailed) << result.err;
    const std::vector<FakeNotificationService::Notification> received = service->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].appName, "Marovinde");
    EXPECT_EQ(received[0].summary, "バックアップに失敗しました");
    const std::string log = LogFile();
    ASSERT_FALSE(log.empty());
    // Three lines: the pair with both folders, the refused connection with its address, and the
    // path of the log file.
    EXPECT_EQ(received[0].body, "ペア 1: " + local.Path() + " → /b\n接続を拒否されました (" + address + ")\nログ: " + log);
}

// A service that reads markup in a body is given the text with "<", ">" and "&" as entities,
// so that a folder's name shows as it is.
class MarkupNotificationTest : public NotificationTest {
    bool ReadsMarkup() const override { return true; }
};

TEST_F(MarkupNotificationTest, NamesComeAsTextNotMarkup)
{
    const RefusingLoopbackPort refusing;
    const TempDir parent;
    // The name holds all three characters that have to arrive as entities; left as they are, the
    // first three would read as a bold tag.
    const std::string folder = parent / "<b>&x";
    WriteFile(folder + "/a.txt", "a");

    Backup("127.0.0.1:" + std::to_string(refusing.Port()), true, folder);

    const std::vector<FakeNotificationService::Notification> received = service->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].body.starts_with("ペア 1: " + parent.Path() + "/&lt;b&gt;&amp;x → /b\n")) << received[0].body;
}

TEST_F(NotificationTest, ARunThatMetAQuestionSaysItIsNotDone)
{
    FtpServerFixture server;
    server.PutFile("b/kept.txt", "kept");  // and the local folder is empty: the run asks

    const ProgramRun::Result result = Backup(server.Address(), true);

    // A question met without a window counts as a failed run, with the same status as a refused
    // connection; the summary tells the two apart.
    EXPECT_EQ(result.exitStatus, kExitFailed) << result.err;
    const std::vector<FakeNotificationService::Notification> received = service->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "バックアップは確認が必要なため終わっていません");
    EXPECT_TRUE(received[0].body.starts_with("ペア 1: " + local.Path() + " → /b\nローカルフォルダ " + local.Path() +
                                             " は空です。"))
        << received[0].body;
    // The run must not have emptied the remote folder to match the empty local one.
    EXPECT_EQ(server.ReadFile("b/kept.txt"), "kept");
}

// Backup() is not used here, as it would write a folder pair into the profile; this one names a
// server and no pair.
TEST_F(NotificationTest, AProfileWithNothingToBackUpSaysTheRunCannotBegin)
{
    WriteFile(home / "config/Marovinde.INI", "[Server]\nName=127.0.0.1\n");
    std::map<std::string, std::string> environment = NoDisplayEnvironment(home);
    environment["DBUS_SESSION_BUS_ADDRESS"] = service->Address();
    ProgramRun run({"--backup"}, environment);
    const ProgramRun::Result result = run.Finish();

    EXPECT_EQ(result.exitStatus, kExitUsageError);
    const std::vector<FakeNotificationService::Notification> received = service->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "バックアップを始められません");
    // The notification carries the same text as stderr, which ends in one more line break.
    EXPECT_EQ(received[0].body + "\n", result.err);
}

TEST_F(NotificationTest, ACompletedRunSendsNothing)
{
    FtpServerFixture server;
    WriteFile(local / "a.txt", "a");

    const ProgramRun::Result result = Backup(server.Address(), true);

    EXPECT_EQ(result.exitStatus, kExitCompleted) << result.err;
    EXPECT_TRUE(service->Received().empty());
}

TEST_F(NotificationTest, WithoutABusAFailedRunSaysNothingOfIt)
{
    const RefusingLoopbackPort refusing;
    const std::string address = "127.0.0.1:" + std::to_string(refusing.Port());
    WriteFile(local / "a.txt", "a");

    const ProgramRun::Result result = Backup(address, false);

    EXPECT_EQ(result.exitStatus, kExitFailed);
    // The whole of stderr is compared, so a complaint about the missing bus would fail the test.
    EXPECT_EQ(result.err, "接続を拒否されました (" + address + ")\n") << "the box's text and nothing else";
    EXPECT_TRUE(service->Received().empty());
}

}  // namespace
