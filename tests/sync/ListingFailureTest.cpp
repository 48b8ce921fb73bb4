// A server folder whose listing does not come whole is never taken for an empty one: the pair
// stops with one box naming the folder and giving the server's words, and nothing is
// removed, fetched, stored or asked on either side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"

namespace {

using Session = ScriptedFtpServer::Session;

struct ListingFailureCase {
    const char* id;
    bool restore;
    bool passive;
    const char* refusedVerb;
    const char* refusedIn;  // the folder whose listing fails
    const char* reply;
};

class ListingFailureTest : public testing::TestWithParam<ListingFailureCase> {};

TEST_P(ListingFailureTest, StopsThePairWithABoxAndChangesNothing)
{
    const ListingFailureCase& c = GetParam();
    ScriptedFtpServer server;
    // The server folder holds one file and a folder "sub" with one file; PWD names the
    // folder of the last CWD.
    auto current = std::make_shared<std::string>("/");
    server.On("CWD", [current](Session& s, const std::string& path) {
        *current = path;
        s.Reply(250, "OK.");
    });
    server.On("PWD", [current](Session& s, const std::string&) { s.Send("257 \"" + *current + "\"\r\n"); });
    server.On("EPSV", [](Session& s, const std::string&) { s.Reply(500, "EPSV not understood."); });
    server.On("EPRT", [](Session& s, const std::string&) { s.Reply(500, "EPRT not understood."); });
    const std::string verb = c.refusedVerb;
    const std::string refusedIn = c.refusedIn;
    const std::string reply = c.reply;
    server.On("LIST", [current, refusedIn, reply, verb](Session& s, const std::string&) {
        if (verb == "LIST" && *current == refusedIn) {
            s.Reply(std::stoi(reply.substr(0, 3)), reply.substr(4));
            return;
        }
        s.SendListing(*current == "/pair" ? "-rw-r--r-- 1 u g 3 Jan  5  2020 kept.txt\r\n"
                                            "drwxr-xr-x 2 u g 4096 Jan  5  2020 sub\r\n"
                                          : "-rw-r--r-- 1 u g 3 Jan  5  2020 deep.txt\r\n");
    });
    if (verb != "LIST")
        server.On(verb, [reply](Session& s, const std::string&) { s.Reply(std::stoi(reply.substr(0, 3)), reply.substr(4)); });

    TempDir local;
    // A file beside "sub" only where the first listing fails: a backup would store it before
    // it reaches "sub".
    const bool topFails = refusedIn == "/pair";
    if (topFails) WriteFile(local / "only-here.txt", "local");
    MakeDirs(local / "sub");
    WriteFile(local / "sub/only-here-too.txt", "local");
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret", c.passive);
    harness.EnterPair(0, local.Path(), "/pair");

    harness.dialog.OnCommand(c.restore ? ids::kRestore : ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"List Error " + refusedIn + "\n" + reply}));
    EXPECT_TRUE(harness.view.Questions().empty());
    if (topFails) {
        EXPECT_EQ(ReadFile(local / "only-here.txt"), "local");
    }
    EXPECT_EQ(ReadFile(local / "sub/only-here-too.txt"), "local");
    for (const std::string& command : server.Commands()) {
        for (const char* changing : {"DELE", "RMD", "STOR", "RETR", "RNFR", "MKD"})
            EXPECT_FALSE(command.starts_with(changing)) << command;
    }
    EXPECT_EQ(harness.view.LogLines().back(), c.restore ? "End of Restor" : "End of Backup");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ListingFailureTest,
    testing::Values(ListingFailureCase{"restore_port_refused", true, false, "PORT", "/pair", "500 Illegal PORT command."},
                    ListingFailureCase{"restore_pasv_refused", true, true, "PASV", "/pair", "425 Passive mode off."},
                    ListingFailureCase{"restore_list_425", true, true, "LIST", "/pair", "425 Cannot open data connection."},
                    ListingFailureCase{"backup_port_refused", false, false, "PORT", "/pair", "500 Illegal PORT command."},
                    ListingFailureCase{"backup_list_451_in_sub", false, true, "LIST", "/pair/sub", "451 Local error."}),
    [](const testing::TestParamInfo<ListingFailureCase>& info) { return std::string(info.param.id); });

}  // namespace
