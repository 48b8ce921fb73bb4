// A server folder whose listing does not come whole is never taken for an empty one: the pair
// stops with one box naming the folder and giving the server's words, and nothing is
// removed, fetched, stored or asked on either side.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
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
    // The reply closes an empty listing instead of refusing it: a folder the server could
    // not read, said only in its words.
    bool closesEmptyListing = false;
    bool saysTickPassive = false;  // the box ends with the advice to tick PASSIVE
};

const std::string kTickPassive =
    "\n\nアクティブモードのデータ接続ができませんでした (サーバーかルーターが受け付けません)。"
    "PASSIVE にチェックを入れて、もう一度実行してください。";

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
    const bool closesEmpty = c.closesEmptyListing;
    server.On("LIST", [current, refusedIn, reply, verb, closesEmpty](Session& s, const std::string&) {
        if (verb == "LIST" && *current == refusedIn && closesEmpty) {
            s.Reply(150, "Here comes the directory listing.");
            s.OpenData();
            s.CloseData();
        }
        if (verb == "LIST" && *current == refusedIn) {
            s.Send(reply + "\r\n");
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
    // Were the listing taken for an empty folder, a restore would ask to delete each local
    // entry: every such question would be answered Yes.
    if (c.restore) harness.view.AnswerQuestions({true, true, true, true});
    harness.EnterServer(server.Address(), "test", "secret", c.passive);
    harness.EnterPair(0, local.Path(), "/pair");

    harness.dialog.OnCommand(c.restore ? ids::kRestore : ids::kOk);

    std::string shownReply = reply;
    for (std::size_t at = shownReply.find("\r\n"); at != std::string::npos; at = shownReply.find("\r\n"))
        shownReply.replace(at, 2, "\n");
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"List Error " + refusedIn + "\n" + shownReply +
                                                              (c.saysTickPassive ? kTickPassive : "")}));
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
    testing::Values(ListingFailureCase{"restore_port_refused", true, false, "PORT", "/pair", "500 Illegal PORT command.", false, true},
                    ListingFailureCase{"restore_pasv_refused", true, true, "PASV", "/pair", "425 Passive mode off."},
                    ListingFailureCase{"restore_list_425", true, true, "LIST", "/pair", "425 Cannot open data connection."},
                    ListingFailureCase{"backup_port_refused", false, false, "PORT", "/pair", "500 Illegal PORT command.", false, true},
                    ListingFailureCase{"backup_active_list_425", false, false, "LIST", "/pair",
                                       "425 Cannot open data connection.", false, true},
                    ListingFailureCase{"backup_active_list_451", false, false, "LIST", "/pair", "451 Local error."},
                    ListingFailureCase{"backup_list_451_in_sub", false, true, "LIST", "/pair/sub", "451 Local error."},
                    // 450 and 550 once read as an empty folder.
                    ListingFailureCase{"restore_list_550", true, true, "LIST", "/pair", "550 Permission denied."},
                    ListingFailureCase{"restore_list_450_in_sub", true, true, "LIST", "/pair/sub", "450 Busy."},
                    ListingFailureCase{"backup_list_550_in_sub", false, true, "LIST", "/pair/sub", "550 Permission denied."},
                    ListingFailureCase{"backup_list_450", false, false, "LIST", "/pair", "450 Busy."},
                    ListingFailureCase{"restore_vsftpd_unread", true, true, "LIST", "/pair",
                                       "226 Transfer done (but failed to open directory).", true},
                    ListingFailureCase{"restore_pure_ftpd_unread_in_sub", true, false, "LIST", "/pair/sub",
                                       "226-Sorry, we were unable to read [.]\r\n226 Options: -a -l ", true},
                    ListingFailureCase{"backup_vsftpd_unread_in_sub", false, true, "LIST", "/pair/sub",
                                       "226 Transfer done (but failed to open directory).", true}),
    [](const testing::TestParamInfo<ListingFailureCase>& info) { return std::string(info.param.id); });

}  // namespace

namespace {

// Real servers, and a folder their login may enter but not read: whatever each answers (a
// refusal, or vsftpd's and pure-ftpd's 226 that says so), the pair stops with one box and
// nothing local is deleted, though every question would be answered Yes.
class UnreadableServerFolderTest : public testing::TestWithParam<std::tuple<FtpServerFixture::Kind, bool>> {};

TEST_P(UnreadableServerFolderTest, StopsThePairWithABoxAndChangesNothing)
{
    const auto [kind, restore] = GetParam();
    const std::string why = FtpServerFixture::Unavailable(kind);
    if (!why.empty()) GTEST_SKIP() << why;
    FtpServerFixture server(kind);
    server.PutFile("pair/kept.txt", "kept");
    server.PutFile("pair/locked/inside.txt", "inside");
    chmod(server.DiskPath("pair/locked").c_str(), 0311);  // entered, not read

    TempDir local;
    MakeDirs(local / "locked");
    WriteFile(local / "locked/only-here.txt", "local");
    DialogHarness harness;
    if (restore) harness.view.AnswerQuestions({true, true, true, true});
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), server.ServerPath("pair"));

    harness.dialog.OnCommand(restore ? ids::kRestore : ids::kOk);
    chmod(server.DiskPath("pair/locked").c_str(), 0755);

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_TRUE(harness.view.Infos()[0].starts_with("List Error " + server.ServerPath("pair/locked") + "\n"))
        << harness.view.Infos()[0];
    EXPECT_TRUE(harness.view.Questions().empty());
    EXPECT_EQ(ReadFile(local / "locked/only-here.txt"), "local");
    EXPECT_EQ(server.ReadFile("pair/locked/inside.txt"), "inside");
    EXPECT_FALSE(server.Exists("pair/locked/only-here.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, UnreadableServerFolderTest,
                         testing::Combine(testing::Values(FtpServerFixture::Kind::Vsftpd, FtpServerFixture::Kind::PureFtpd,
                                                          FtpServerFixture::Kind::ProFtpd),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<FtpServerFixture::Kind, bool>>& info) {
                             return FtpServerKindName({std::get<0>(info.param), info.index}) +
                                    (std::get<1>(info.param) ? "_restore" : "_backup");
                         });

}  // namespace
