// A dry run against a scripted server that keeps a small tree: every command it receives is
// one that only reads, and the log names each change a backup would make.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"

namespace {

// One line of a listing in the long Unix form. FileLine("a.txt", 3) gives "-rw-r--r-- 1 u g 3 Jan
// 01 2020 a.txt" and a CRLF, so lines can be joined with + into a whole listing.
std::string FileLine(const std::string& name, int size)
{
    return "-rw-r--r-- 1 u g " + std::to_string(size) + " Jan 01 2020 " + name + "\r\n";
}
std::string FolderLine(const std::string& name) { return "drwxr-xr-x 2 u g 0 Jan 01 2020 " + name + "\r\n"; }

// The server's folders and what each lists; CWD and PWD keep a current folder.
void ServeTree(ScriptedFtpServer& server, std::map<std::string, std::string> folders)
{
    // The handlers outlive this call and run later, so the current folder lives in a shared_ptr
    // that all three capture. A CWD is thereby seen by the next PWD and LIST; a captured copy of
    // the string would leave them at "/".
    auto current = std::make_shared<std::string>("/");
    server.On("CWD", [current, folders](ScriptedFtpServer::Session& s, const std::string& path) {
        // Only the exact full path matches a key: "/top/y" is found, while "y" or "/top/y/" gets
        // 550 and leaves the current folder as it was.
        if (folders.contains(path)) {
            *current = path;
            s.Reply(250, "OK.");
        } else {
            s.Reply(550, "No such folder.");
        }
    });
    server.On("PWD", [current](ScriptedFtpServer::Session& s, const std::string&) {
        s.Send("257 \"" + *current + "\" is the current directory.\r\n");
    });
    server.On("LIST", [current, folders](ScriptedFtpServer::Session& s, const std::string&) {
        // at() throws for a folder that is no key. The start folder "/" is none here, so a CWD
        // must succeed before the first LIST.
        s.SendListing(folders.at(*current));
    });
}

TEST(DryRunTest, SendsOnlyCommandsThatReadAndLogsEveryChange)
{
    ScriptedFtpServer server;
    // Set against the local tree below, each entry forces a different change: a.txt has 3 bytes
    // here and 7 there, x is a file here and a folder there, y is the reverse, and stale.txt and
    // olddir exist only here.
    ServeTree(server, {
        {"/top", FileLine("a.txt", 3) + FileLine("x", 1) + FolderLine("y") + FileLine("stale.txt", 5) +
                     FolderLine("olddir")},
        {"/top/y", FileLine("inner.txt", 2)},
        {"/top/olddir", ""},
    });
    TempDir local;
    WriteFile(local / "a.txt", "changed");
    WriteFile(local / "x/b.txt", "b");
    WriteFile(local / "y", "now a file");
    WriteFile(local / "newdir/deeper/c.txt", "c");
    DialogHarness harness(nullptr, true);
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);

    // Every command that leaves what the server holds as it was.
    const std::set<std::string> reading = {"AUTH", "PBSZ", "PROT", "USER", "PASS", "TYPE", "FEAT", "OPTS",
                                           "EPSV", "PASV", "EPRT", "PORT", "CWD",  "PWD",  "LIST", "MLSD",
                                           "MDTM", "SIZE", "NOOP", "ABOR", "QUIT"};
    // Cuts a command at its first blank, so "CWD /top" is looked up as "CWD". One without
    // arguments has no blank: find gives npos and substr keeps the whole word.
    for (const std::string& command : server.Commands())
        EXPECT_TRUE(reading.contains(command.substr(0, command.find(' ')))) << command;
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_TRUE(harness.dialog.m_bLastRunCompleted);

    const std::vector<std::string> lines = harness.view.LogLines();
    // As a set, the log is searched without regard to order or repeats; only the place of the
    // closing line is checked, through the vector.
    const std::set<std::string> logged(lines.begin(), lines.end());
    for (const char* line : {"Copy /top/a.txt", "Remove /top/x", "CreateDirectory /top/x", "CheckDir /top/x",
                             "Copy /top/x/b.txt", "RemoveDir /top/y", "Copy /top/y", "CreateDirectory /top/newdir",
                             "CheckDir /top/newdir", "CreateDirectory /top/newdir/deeper",
                             "CheckDir /top/newdir/deeper", "Copy /top/newdir/deeper/c.txt", "Remove /top/stale.txt",
                             "RemoveDir /top/olddir"})
        EXPECT_TRUE(logged.contains(line)) << line;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "End of Backup");
}

}  // namespace
