/*
 * Runs the dialog's CreateRemotePath and RemoveRemoteTree against an FTP server and checks the
 * outcome on the server itself. Setup logs in, the helpers turn a relative name into a server
 * path, and a nonzero result means success. The suite is repeated for the server kinds the fixture
 * offers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "sync/ServerLogin.h"

namespace {

class RemoteTreeTest : public FtpServerTest {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        // GoogleTest calls TearDown even after a skip; login is then still null and its reset does
        // nothing.
        if (IsSkipped()) return;
        login = std::make_unique<ServerLogin>(Server());
    }
    void TearDown() override
    {
        // The login was built from Server(), so it goes before the base class teardown.
        login.reset();
        FtpServerTest::TearDown();
    }
    int Create(const std::string& relative)
    {
        return harness.dialog.CreateRemotePath(login->Get(), Server().ServerPath(relative));
    }
    int Remove(const std::string& relative)
    {
        return harness.dialog.RemoveRemoteTree(login->Get(), Server().ServerPath(relative));
    }

    DialogHarness harness;
    std::unique_ptr<ServerLogin> login;
};

TEST_P(RemoteTreeTest, CreatesMissingParentsFromTheTopDown)
{
    Server().MakeDir("a");
    EXPECT_NE(Create("a/b/c"), 0) << "the failed creation of the existing a is ignored";
    EXPECT_TRUE(Server().Exists("a/b/c"));
}

TEST_P(RemoteTreeTest, ResultIsThatOfTheLastCreation)
{
    Server().MakeDir("x/y");
    EXPECT_EQ(Create("x/y"), 0) << "the server refuses to create an existing folder";
    // With a trailing slash, x/y/z is made first; the creation of "x/y/z/" then decides.
    EXPECT_EQ(Create("x/y/z/"), 0);
    EXPECT_TRUE(Server().Exists("x/y/z"));
}

TEST_P(RemoteTreeTest, RelativePathIsMadeInTheCurrentFolder)
{
    // Called directly, since Create would pass the name through ServerPath and it must arrive
    // relative.
    ASSERT_NE(harness.dialog.CreateRemotePath(login->Get(), "r/s"), 0);
    EXPECT_TRUE(Server().Exists("r/s"));
}

TEST_P(RemoteTreeTest, RemovesATreeWithEverythingInIt)
{
    // Names as they lie on the server, whatever the coding: unencoded, reserved, hidden.
    Server().PutFile("t/a b.txt", "1");
    Server().PutFile("t/CON", "2");
    Server().PutFile("t/.hidden", "3");
    // The second byte is 0x5C, the ASCII backslash: code taking it for a separator would split
    // this name.
    Server().PutFile("t/one/\x83\x5C", "4");
    Server().PutFile("t/one/two/three/deep", "5");
    Server().MakeDir("t/one/two/empty");
    Server().PutFile("keep/x", "6");
    harness.dialog.m_nKanji = 0;

    EXPECT_NE(Remove("t"), 0);
    EXPECT_FALSE(Server().Exists("t"));
    EXPECT_TRUE(Server().Exists("keep/x"));
}

TEST_P(RemoteTreeTest, RemovesAnEmptyFolder)
{
    Server().MakeDir("e");
    EXPECT_NE(Remove("e"), 0);
    EXPECT_FALSE(Server().Exists("e"));
}

TEST_P(RemoteTreeTest, MissingFolderFails)
{
    EXPECT_EQ(Remove("never"), 0);
}

TEST_P(RemoteTreeTest, StopsAtTheFirstRefusal)
{
    if (!Server().HonoursFileModes()) GTEST_SKIP() << "needs a server that honours file modes";
    Server().PutFile("t/locked/inner", "1");
    Server().PutFile("t/z", "2");
    // Without write permission the folder can still be listed, but inner cannot be deleted from
    // it.
    chmod(Server().DiskPath("t/locked").c_str(), 0555);
    EXPECT_EQ(Remove("t"), 0);
    EXPECT_TRUE(Server().Exists("t/locked/inner"));
    EXPECT_TRUE(Server().Exists("t"));
    // The EXPECT checks above do not end the test, so the mode is restored even when they fail.
    chmod(Server().DiskPath("t/locked").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteTreeTest, AllFtpServerKinds(), FtpServerKindName);

}  // namespace
