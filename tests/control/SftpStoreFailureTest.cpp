// Uploads over SFTP that the server will not complete, against a real OpenSSH server: a
// rename onto the file's name refused, and a server folder with no room left. Each ends in
// the box, keeps the server's old copy in place, leaves no copy of ours beside it and leaves
// the local file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/ControlIds.h"
#include "support/DialogHarness.h"
#include "support/SmallDisk.h"
#include "support/SshServer.h"
#include "support/TempDir.h"
#include "sync/KeptVersions.h"

namespace {

// The regular files under root by relative path, with their contents.
std::map<std::string, std::string> FilesUnder(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), root).string()] = ReadFile(entry.path());
    return files;
}

struct KeepingCase {
    const char* id;
    int keepDays;
    const char* boxStart;  // then the server path
};

// A folder that every account may write in but where only a file's owner may rename or
// remove it (the sticky bit, as /tmp): the server's old copy belongs to root, the login is
// another account, so the upload's temporary copy can be made and removed but can take
// neither the old copy's name nor move the old copy aside.
TEST(SftpRefusedRenameTest, TheBoxComesTheOldCopyStaysAndTheTemporaryOneGoes)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = ThrowawayAccount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const ThrowawayAccount account;
    SshServerFixture server(SshLogin::Password);
    server.TrustInUserKnownHosts(false);
    std::filesystem::permissions(std::filesystem::path(server.Root()).parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(server.Root(), std::filesystem::perms(0755));
    const std::string backup = server.ServerPath("backup");
    TempDir local;

    for (const KeepingCase keeping : {KeepingCase{"versions_off", 0, "PutFile Error "},
                                      KeepingCase{"versions_on", 30, "Keep Error "}}) {
        SCOPED_TRACE(keeping.id);
        std::filesystem::remove_all(backup);
        MakeDirs(backup);
        std::filesystem::permissions(backup, std::filesystem::perms(01777));
        WriteFile(backup + "/a.txt", "server copy");
        WriteFile(local / "a.txt", "a longer local change");
        const std::map<std::string, std::string> localBefore = TreeOf(local.Path());

        DialogHarness harness;
        harness.EnterServer(server.Address(), account.Name(), account.Password(), true, 2);
        harness.EnterPair(0, local.Path(), backup);
        harness.dialog.m_options.keepDays = keeping.keepDays;
        harness.dialog.OnCommand(ids::kOk);

        ASSERT_EQ(harness.view.Infos().size(), 1u) << testing::PrintToString(harness.view.LogLines());
        const std::string& box = harness.view.Infos().front();
        EXPECT_TRUE(box.starts_with(keeping.boxStart + backup + "/a.txt")) << box;
        EXPECT_EQ(FilesUnder(backup), (std::map<std::string, std::string>{{"a.txt", "server copy"}}))
            << "the old copy stays and the temporary one is gone";
        EXPECT_EQ(TreeOf(local.Path()), localBefore);
        EXPECT_FALSE(harness.dialog.m_bLastRunCompleted);
    }
}

constexpr std::size_t kDiskBytes = 512 * 1024;

// OpenSSH answers a full disk with a bare "Failure"; the server's free space shows it was
// the disk. With versions off the box says so; with a kept run taking the room, the run goes
// and the upload is tried again, and lands.
TEST(SftpOutOfSpaceTest, AFullServerDiskIsToldInTheBoxAndTheOldCopyStays)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    server.TrustInUserKnownHosts(false);
    const std::string backup = server.ServerPath("backup");
    const SmallDisk disk(backup, kDiskBytes);
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    TempDir local;
    WriteFile(backup + "/a.bin", "server copy");
    WriteFile(local / "a.bin", std::string(kDiskBytes, 'n'));  // more than the disk holds
    const std::map<std::string, std::string> localBefore = TreeOf(local.Path());

    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), "", true, 2);
    harness.EnterPair(0, local.Path(), backup);
    harness.dialog.OnCommand(ids::kOk);

    ASSERT_EQ(harness.view.Infos().size(), 1u) << testing::PrintToString(harness.view.LogLines());
    EXPECT_EQ(harness.view.Infos().front(), "PutFile Error " + backup + "/a.bin\nサーバーの空き容量が足りません。");
    EXPECT_EQ(FilesUnder(backup), (std::map<std::string, std::string>{{"a.bin", "server copy"}}))
        << "the old copy stays and no partial copy is left";
    EXPECT_TRUE(TreeOf(local.Path()) == localBefore) << "the local file is as it was";

    // A kept run of yesterday holds most of the disk: it goes, and the upload fits.
    const std::string run = backup + "/" + kHistoryFolderName + "/" + RunFolderName(std::time(nullptr) - 24 * 3600);
    WriteFile(run + "/old.bin", std::string(400 * 1024, 'k'));
    WriteFile(local / "a.bin", std::string(200 * 1024, 'n'));
    DialogHarness keeping;
    keeping.EnterServer(server.Address(), server.User(), "", true, 2);
    keeping.EnterPair(0, local.Path(), backup);
    keeping.dialog.m_options.keepDays = 30;
    keeping.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(keeping.view.Infos().empty()) << keeping.view.Infos().front();
    EXPECT_TRUE(ReadFile(backup + "/a.bin") == std::string(200 * 1024, 'n')) << "the upload landed";
    EXPECT_FALSE(PathExists(run + "/old.bin"));
}

}  // namespace
