// Backup and Restore commands over SFTP against a real OpenSSH server: the round trip byte for
// byte with the files' own times, second runs that send nothing, and the host key as ssh
// users know it (asked about once and recorded in the program's own file, known in
// ~/.ssh/known_hosts, changed, or met by a run with nobody to ask).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/ControlIds.h"
#include "platform/TemporaryName.h"
#include "support/DialogHarness.h"
#include "support/SshServer.h"
#include "support/TempDir.h"

namespace {

// Gives each test its own server and a small local tree: a file with a non-ASCII name and a blank,
// a larger file in a subfolder, and an empty folder.
class SftpRunTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running, so no test touches the server pointer
        // while it is null.
        if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        server = std::make_unique<SshServerFixture>();
        WriteFile(disk / "local/写真 1.txt", "一枚目");
        // 3 MiB plus 7 is 3145735 bytes: several blocks and an odd remainder, so the last piece
        // sent is a short one.
        WriteFile(disk / "local/sub/b.bin", std::string(3 * 1024 * 1024 + 7, 'b'));
        // Holds no file, so it reaches the other side only if folders are carried over in their
        // own right.
        MakeDirs(disk / "local/empty");
        // Fixed times in the past, different for the two files, so a copy stamped with the time of
        // the transfer stands out.
        SetFileTime(disk / "local/写真 1.txt", 1700000000);
        SetFileTime(disk / "local/sub/b.bin", 1600000000);
    }

    // The password stays empty, so the login has to succeed by key. Restores use this as well,
    // passing the folder to fill as local.
    void Enter(DialogHarness& harness, const std::string& local, int kanji = 2)
    {
        harness.EnterServer(server->Address(), server->User(), "", true, kanji);
        harness.EnterPair(0, local, server->ServerPath("backup"));
    }
    // Kept apart from the user's own known_hosts, so tests can tell which of the two files was
    // written.
    std::string OwnKnownHosts() const { return server->ConfigHome() + "/" + "Marovinde.known_hosts"; }
    // A backup in a fresh window that is not asked about the host key (it is known by now).
    std::vector<std::string> QuietBackup(int kanji = 2)
    {
        // A new harness carries over no controls or log. What persists between backups is on the
        // server, in the local tree and in the known-hosts files.
        DialogHarness harness;
        Enter(harness, disk / "local", kanji);
        harness.dialog.OnCommand(ids::kOk);
        // A question would mean the key was not recognised, so callers must have had it recorded
        // or trusted beforehand.
        EXPECT_TRUE(harness.view.Questions().empty());
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        return harness.view.LogLines();
    }

    // Held by pointer so that a test can put a server with other options in its place. Trust must
    // then be given after the swap, because it is recorded from the server in use.
    std::unique_ptr<SshServerFixture> server;
    TempDir disk;
};

struct NameModeCase {
    const char* id;
    int kanji;
    int connections;  // per pair: the further ones log in with the key the first one recorded
};

TEST_F(SftpRunTest, UnknownKeyYesIsRecordedThenBackupAndRestoreRoundTripWithTheirTimes)
{
    for (const NameModeCase mode : {NameModeCase{"utf8", 2, 1}, NameModeCase{"sjis", 1, 1}, NameModeCase{"code_three_connections", 0, 3}}) {
        SCOPED_TRACE(mode.id);
        // Both removals put each round back to the start: no copy on the server, and a key that is
        // unknown again.
        std::filesystem::remove_all(server->ServerPath("backup"));
        std::filesystem::remove(OwnKnownHosts());
        {
            // The inner block ends this window before the restore begins, so the restore can know
            // the key from the recorded file alone.
            DialogHarness harness(nullptr, false, mode.connections);
            Enter(harness, disk / "local", mode.kanji);
            harness.view.AnswerQuestions({true});
            harness.dialog.OnCommand(ids::kOk);

            ASSERT_EQ(harness.view.Questions().size(), 1u);
            const std::string& question = harness.view.Questions().front();
            // The question must show the fingerprint the server really has, since that is what the
            // user compares.
            EXPECT_NE(question.find("ED25519 key fingerprint is " + server->HostKeyFingerprint() + "."),
                      std::string::npos)
                << question;
            EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
            EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
        }
        // OpenSSH writes a host on a port other than 22 as [host]:port, and the entry has to
        // follow that form to be found again.
        EXPECT_NE(ReadFile(OwnKnownHosts()).find("[127.0.0.1]:" + std::to_string(server->Port()) + " ssh-ed25519 "),
                  std::string::npos);
        EXPECT_FALSE(PathExists(server->Home() + "/.ssh/known_hosts")) << "the user's ~/.ssh is never written";
        // The server copies carry the files' own times, to the second.
        EXPECT_EQ(FileTime(server->ServerPath("backup/sub/b.bin")), 1600000000);

        // Starts empty, so whatever the comparison with the local tree finds here came from the
        // server.
        TempDir restored;
        DialogHarness harness(nullptr, false, mode.connections);
        Enter(harness, restored.Path(), mode.kanji);
        harness.dialog.OnCommand(ids::kRestore);
        EXPECT_TRUE(harness.view.Questions().empty());
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_EQ(TreeOf(restored.Path()), TreeOf(disk / "local"));
        // Further connections log in while the walk goes on, with the key the first one recorded:
        // none is refused (a refusal would end the run with a "Connections" line).
        for (const std::string& line : harness.view.LogLines()) EXPECT_FALSE(line.starts_with("Connections ")) << line;
    }
}

TEST_F(SftpRunTest, ASecondBackupSendsNothingAndASameSizeEditIsSent)
{
    DialogHarness first;
    Enter(first, disk / "local");
    first.view.AnswerQuestions({true});
    first.dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(first.view.Infos().empty()) << first.view.Infos().front();
    // The small file is watched, because it is the one edited below.
    const std::string serverCopy = server->ServerPath("backup/写真 1.txt");
    const auto sentAt = std::filesystem::last_write_time(serverCopy);
    // The inode number shows whether the file was replaced. Its time could not, because a copy
    // sent again would be given the same local time.
    const auto inode = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_ino;
    };
    const ino_t firstCopy = inode(serverCopy);

    // The log may hold nothing but folder checks, skips and the closing line; a single transfer
    // would add a line of another kind.
    for (const std::string& line : QuietBackup())
        EXPECT_TRUE(line.starts_with("CheckDir ") || line.starts_with("Skip ") || line == "End of Backup") << line;
    EXPECT_EQ(inode(serverCopy), firstCopy) << "nothing was sent again";

    // Both texts are three characters of 3 bytes, 9 bytes in all, so comparing sizes finds no
    // change. The time, 100 seconds later, is what gives the edit away.
    WriteFile(disk / "local/写真 1.txt", "二枚目");  // the same size, a later time
    SetFileTime(disk / "local/写真 1.txt", 1700000100);
    QuietBackup();
    EXPECT_EQ(ReadFile(serverCopy), "二枚目");
    EXPECT_EQ(FileTime(serverCopy), 1700000100);
    EXPECT_NE(std::filesystem::last_write_time(serverCopy), sentAt);
}

TEST_F(SftpRunTest, AReplacedAndARemovedCopyAreKeptInTheHistory)
{
    // Trusting the key beforehand spares the test the question, which QuietBackup would report as
    // a failure.
    server->TrustInUserKnownHosts(false);
    QuietBackup();
    WriteFile(disk / "local/写真 1.txt", "二枚目です");
    std::filesystem::remove(disk / "local/sub/b.bin");
    DialogHarness harness;
    Enter(harness, disk / "local");
    // Turns the history on for this run. The first backup ran without it, so what is found there
    // later was put there by this one.
    harness.dialog.m_options.keepDays = 30;

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_EQ(ReadFile(server->ServerPath("backup/写真 1.txt")), "二枚目です");
    EXPECT_FALSE(PathExists(server->ServerPath("backup/sub/b.bin")));
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server->ServerPath("backup/.marovinde-history")))
        if (entry.is_regular_file()) kept.push_back(entry.path().filename().string() + "=" + ReadFile(entry.path()).substr(0, 6));
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(kept.begin(), kept.end());
    // Six bytes of content are kept, which is six letters of b.bin but two characters of the
    // photo's text, 一枚.
    EXPECT_EQ(kept, (std::vector<std::string>{"b.bin=bbbbbb", "写真 1.txt=一枚"}));
}

TEST_F(SftpRunTest, WithVersionsOffAReplacedCopyTakesTheNameInOneRenameWhereTheServerRemovesNothing)
{
    // posix-rename replaces the old copy by itself: the name is never missing on the server,
    // so no removal comes before the rename (this server would refuse one).
    server = std::make_unique<SshServerFixture>(SshLogin::KeyOnly, "-P remove");
    server->TrustInUserKnownHosts(false);
    QuietBackup();
    WriteFile(disk / "local/写真 1.txt", "二枚目です");

    QuietBackup();

    EXPECT_EQ(ReadFile(server->ServerPath("backup/写真 1.txt")), "二枚目です");
}

TEST_F(SftpRunTest, WithoutPosixRenameAReplacedCopyTakesTheNameThroughACopyMovedAside)
{
    // The plain rename replaces nothing: the old copy is renamed aside to a temporary name,
    // the new one onto the name with its time, and the old one removed. Where the server
    // removes nothing, the old copy stays under its temporary name and the log says so.
    for (const bool removes : {true, false}) {
        SCOPED_TRACE(removes ? "removes" : "removes_nothing");
        // Both rounds refuse posix-rename, which forces the plain rename; the second refuses
        // removal as well.
        server = std::make_unique<SshServerFixture>(SshLogin::KeyOnly, removes ? "-P posix-rename" : "-P posix-rename,remove");
        server->TrustInUserKnownHosts(false);
        // The round before left the newer text here, so the first version is put back before the
        // first backup.
        WriteFile(disk / "local/写真 1.txt", "一枚目");
        QuietBackup();
        WriteFile(disk / "local/写真 1.txt", "二枚目です");
        SetFileTime(disk / "local/写真 1.txt", 1700000100);

        const std::vector<std::string> log = QuietBackup();

        std::map<std::string, std::string> held = TreeOf(server->ServerPath("backup"));
        // The keys are paths, so the file name is taken out before it is tested.
        const auto aside = std::find_if(held.begin(), held.end(), [](const auto& entry) {
            return IsTemporaryName(std::filesystem::path(entry.first).filename().string());
        });
        // A temporary name must be present exactly when removal is refused. If it shows up in the
        // other round, or is missing in this one, the test ends before aside is used.
        ASSERT_EQ(aside != held.end(), !removes) << testing::PrintToString(held);
        if (!removes) {
            EXPECT_TRUE(aside->second.starts_with("一枚目 @")) << aside->second;
            // The temporary name is not known in advance, so the expected log line is built from
            // the one found on the server.
            const std::string line = "Not Removed (the server will not delete it) " + server->ServerPath("backup/") +
                                     std::filesystem::path(aside->first).filename().string();
            EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << testing::PrintToString(log);
            // With the leftover taken out, the rest must equal the local tree, so nothing else
            // stray can hide.
            held.erase(aside);
        }
        EXPECT_EQ(held, TreeOf(disk / "local"));
        EXPECT_EQ(FileTime(server->ServerPath("backup/写真 1.txt")), 1700000100);
    }
}

TEST_F(SftpRunTest, AServerRefusingWritesFailsTheUploadInTheBoxAnFtpServerGets)
{
    server = std::make_unique<SshServerFixture>(SshLogin::KeyOnly, "-P write");
    server->TrustInUserKnownHosts(false);
    DialogHarness harness;
    Enter(harness, disk / "local");

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_FALSE(harness.view.Infos().empty());
    EXPECT_EQ(harness.view.Infos().front(), "PutFile Error " + server->ServerPath("backup/写真 1.txt"));
    // Folders made before the refusal may remain, so the search counts regular files.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server->ServerPath("backup")))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    EXPECT_TRUE(files.empty()) << "the refused temporary copy is removed: " << testing::PrintToString(files);
}

TEST_F(SftpRunTest, ADryRunLogsTheChangesAndLeavesTheServerAsItWas)
{
    server->TrustInUserKnownHosts(false);
    QuietBackup();
    WriteFile(disk / "local/new.txt", "new");
    // Together with new.txt this gives the run one file to send and one to remove, so either
    // action carried out for real would change the tree.
    std::filesystem::remove(disk / "local/sub/b.bin");
    const std::map<std::string, std::string> before = TreeOf(server->ServerPath("backup"));
    // The second argument makes this a dry run; the harness is otherwise filled in like the
    // others.
    DialogHarness harness(nullptr, true);
    Enter(harness, disk / "local");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.find("new.txt") != std::string::npos; }))
        << testing::PrintToString(log);
    EXPECT_EQ(TreeOf(server->ServerPath("backup")), before);
}

TEST_F(SftpRunTest, AStopMidUploadKeepsTheOldCopyAndLeavesNoTemporaryOne)
{
    server->TrustInUserKnownHosts(false);
    QuietBackup();
    // 64 MiB keeps the upload busy long enough for the stop to arrive in the middle of it.
    WriteFile(disk / "local/sub/b.bin", std::string(64 * 1024 * 1024, 'n'));
    DialogHarness harness;
    Enter(harness, disk / "local");
    // The stop is pressed once the newest log line begins with Copy, when a transfer has started.
    // The test for an empty log must come first, since back() needs an element.
    harness.view.PressWhen(
        [&harness] { return !harness.view.LogLines().empty() && harness.view.LogLines().back().starts_with("Copy "); },
        ids::kCancel);

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("Abort Remove "); }))
        << testing::PrintToString(log);
    // The new data goes to a temporary name until it is complete, so the copy under the real name
    // still has its 3145735 old bytes.
    EXPECT_EQ(ReadFile(server->ServerPath("backup/sub/b.bin")), std::string(3 * 1024 * 1024 + 7, 'b'));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(server->ServerPath("backup/sub")))
        names.push_back(entry.path().filename().string());
    // Comparing the full listing also catches a leftover whose name bears no likeness to b.bin.
    EXPECT_EQ(names, std::vector<std::string>{"b.bin"}) << "the partial upload is removed";
}

TEST_F(SftpRunTest, AStopMidDownloadLeavesNoPartialCopy)
{
    // The reads in flight when the stop comes are let go of; the restore ends as stopped.
    server->TrustInUserKnownHosts(false);
    QuietBackup();
    // Enlarged directly on the server, so the restore has a long download to be stopped in.
    WriteFile(server->ServerPath("backup/sub/b.bin"), std::string(64 * 1024 * 1024, 'n'));
    TempDir restored;
    DialogHarness harness;
    Enter(harness, restored.Path());
    harness.view.PressWhen(
        [&harness] { return !harness.view.LogLines().empty() && harness.view.LogLines().back().starts_with("Copy "); },
        ids::kCancel);

    harness.dialog.OnCommand(ids::kRestore);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("Abort Remove "); }))
        << testing::PrintToString(log);
    EXPECT_FALSE(PathExists(restored / "sub/b.bin"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(restored.Path()))
        if (entry.is_regular_file()) names.push_back(entry.path().string());
    // Checked by part of the path, so a partial copy under a longer name that contains b.bin is
    // found as well.
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) { return name.find("b.bin") != std::string::npos; }))
        << "the partial download is removed: " << testing::PrintToString(names);
}

TEST_F(SftpRunTest, NoToTheUnknownKeyStopsWithoutABoxAndRecordsNothing)
{
    DialogHarness harness;
    Enter(harness, disk / "local");
    harness.view.AnswerQuestions({false});
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Questions().size(), 1u);
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_FALSE(PathExists(OwnKnownHosts()));
    // Not even the target folder exists, so the run ended before it changed anything on the
    // server.
    EXPECT_FALSE(PathExists(server->ServerPath("backup")));
}

struct KnownHostsCase {
    const char* id;
    // OpenSSH can store host names as hashes. Such an entry cannot be found by comparing text, so
    // the lookup has to hash the name it seeks.
    bool hashed;
};

TEST_F(SftpRunTest, AKeyInTheUsersKnownHostsIsTakenSilently)
{
    for (const KnownHostsCase known : {KnownHostsCase{"plain", false}, KnownHostsCase{"hashed", true}}) {
        SCOPED_TRACE(known.id);
        // Without this the second round would find the copy of the first, and the check of its
        // content would prove nothing.
        std::filesystem::remove_all(server->ServerPath("backup"));
        server->TrustInUserKnownHosts(known.hashed);
        const std::string before = ReadFile(server->Home() + "/.ssh/known_hosts");
        QuietBackup();
        EXPECT_EQ(ReadFile(server->ServerPath("backup/写真 1.txt")), "一枚目");
        EXPECT_EQ(ReadFile(server->Home() + "/.ssh/known_hosts"), before);
        // A key the user already trusts is not copied into the program's own file.
        EXPECT_FALSE(PathExists(OwnKnownHosts()));
    }
}

TEST_F(SftpRunTest, AKeyKnownForTheHostsStandardPortTellsNothingOfAnotherPort)
{
    // Another server's key, recorded for 127.0.0.1 on port 22.
    const std::string otherKey = server->Home() + "/other_key";
    // Makes a key of the same type with no passphrase, so the entry differs from the server's key
    // in the key itself and in the port.
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + otherKey + "'").c_str()), 0);
    const std::string publicKey = ReadFile(otherKey + ".pub");
    // The public key line ends in a comment, so cutting at the last blank leaves the type and the
    // key. A host written without a port stands for port 22.
    WriteFile(server->Home() + "/.ssh/known_hosts", "127.0.0.1 " + publicKey.substr(0, publicKey.rfind(' ')) + "\n");
    DialogHarness harness;
    Enter(harness, disk / "local");
    harness.view.AnswerQuestions({true});

    harness.dialog.OnCommand(ids::kOk);

    // If the entry were taken for this port, the key would count as changed and be refused without
    // a question.
    EXPECT_EQ(harness.view.Questions().size(), 1u) << "unknown on this port, not changed";
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_EQ(ReadFile(server->ServerPath("backup/写真 1.txt")), "一枚目");
}

TEST_F(SftpRunTest, AChangedKeyIsRefusedWithBothFingerprintsAndNothingIsSent)
{
    DialogHarness first;
    Enter(first, disk / "local");
    first.view.AnswerQuestions({true});
    first.dialog.OnCommand(ids::kOk);
    // Saved before the key is replaced, because afterwards the fixture reports the new
    // fingerprint.
    const std::string trusted = server->HostKeyFingerprint();
    server->ReplaceHostKey();
    // Gives the second run something new to send, so its absence on the server shows that the
    // refusal came first.
    WriteFile(disk / "local/new.txt", "never sent");

    DialogHarness harness;
    Enter(harness, disk / "local");
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Questions().empty()) << "a changed key is never asked about";
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const std::string& box = harness.view.Infos().front();
    EXPECT_NE(box.find("ホスト鍵が変わっています"), std::string::npos) << box;
    EXPECT_NE(box.find(trusted), std::string::npos) << box;
    // The box shows the recorded fingerprint and the one now offered, so the user can compare the
    // two.
    EXPECT_NE(box.find(server->HostKeyFingerprint()), std::string::npos) << box;
    EXPECT_FALSE(PathExists(server->ServerPath("backup/new.txt")));
}

TEST_F(SftpRunTest, AViewWithNobodyToAskRefusesAnUnknownKeyNamingItsFingerprint)
{
    DialogHarness harness;
    // Stands for a run with no one at the screen, where an unknown key has to be refused, as no
    // answer can come.
    harness.view.SetCanAsk(false);
    Enter(harness, disk / "local");
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Questions().empty());
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    // The fingerprint in the box lets the user check the key later, although nothing was recorded.
    EXPECT_NE(harness.view.Infos().front().find(server->HostKeyFingerprint()), std::string::npos)
        << harness.view.Infos().front();
    EXPECT_FALSE(PathExists(OwnKnownHosts()));
    EXPECT_FALSE(PathExists(server->ServerPath("backup")));
}

}  // namespace
