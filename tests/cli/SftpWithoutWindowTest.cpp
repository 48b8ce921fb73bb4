// --backup to an sftp:// server with nobody to ask: an unknown host key is refused with its
// fingerprint on stderr and status 1; once ~/.ssh/known_hosts holds it the run goes ahead.
#include <gtest/gtest.h>

#include <string>

#include "ProgramRun.h"
#include "support/SshServer.h"
#include "support/TempDir.h"

namespace {

TEST(SftpWithoutWindowTest, AnUnknownHostKeyIsRefusedOnStderrAndAKnownOneUsed)
{
    if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SshServerFixture server;
    TempDir local;
    WriteFile(local / "a.txt", "alpha");
    // The runs below get no --profile argument, so the profile goes into the folder that
    // XDG_CONFIG_HOME names for them.
    WriteFile(server.ConfigHome() + "/Marovinde.INI",
              "[Server]\nName=" + server.Address() + "\nUser=" + server.User() +
                  "\nPass=\nKanji=2\nPassive=1\n[Folder0]\nCheck=1\nLocal=" + local.Path() +
                  "\nRemote=" + server.ServerPath("backup") + "\n");
    // Only fills the parameter: both entries made from this folder are replaced by the server's
    // own below.
    TempDir unused;
    std::map<std::string, std::string> environment = NoDisplayEnvironment(unused);
    environment["HOME"] = server.Home();
    environment["XDG_CONFIG_HOME"] = server.ConfigHome();
    // Each call starts a fresh process and waits for its end; Finish returns the result by value,
    // so it outlives the temporary ProgramRun.
    const auto runBackup = [&environment] { return ProgramRun({"--backup"}, environment).Finish(); };

    const ProgramRun::Result refused = runBackup();

    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("ED25519 key fingerprint is " + server.HostKeyFingerprint()), std::string::npos)
        << refused.err;
    // The refusal has to come before anything is changed: no folder made on the server and no host
    // key recorded beside the profile.
    EXPECT_FALSE(PathExists(server.ServerPath("backup")));
    EXPECT_FALSE(PathExists(server.ConfigHome() + "/Marovinde.known_hosts"));

    // The only change between the two runs, so the second one's success is due to the known key.
    server.TrustInUserKnownHosts(true);
    const ProgramRun::Result known = runBackup();

    EXPECT_EQ(known.exitStatus, 0) << known.err;
    EXPECT_EQ(ReadFile(server.ServerPath("backup/a.txt")), "alpha");
}

}  // namespace
