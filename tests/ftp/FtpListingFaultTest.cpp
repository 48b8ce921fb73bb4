// Listings against a scripted server: a listing is whole or it is nothing to act on. Every
// refusal and every break raises the server's words, and so does a closing reply that says
// the folder could not be read; only a listing that came whole is handed over.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FtpFaultFixture.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "support/InternetErrors.h"

namespace {

using Session = ScriptedFtpServer::Session;
using namespace std::chrono_literals;

TEST_F(FtpFaultTest, ListOptionRefusedFallsBackToPlainListForTheConnection)
{
    m_server.SetListing(kListing);
    m_server.On("LIST", [](Session& s, const std::string& argument) {
        if (argument == "-a") {
            s.Reply(501, "Unknown option.");
            return;
        }
        s.SendListing(kListing);
    });
    CFtpConnection& connection = Connect();
    CFtpFileFind finder(connection);
    ASSERT_TRUE(finder.FindFile());
    EXPECT_FALSE(finder.FindNextFile() && finder.FindNextFile());
    ASSERT_TRUE(finder.FindFile());
    std::vector<std::string> lists;
    for (const std::string& command : m_server.Commands())
        if (command.rfind("LIST", 0) == 0)
            lists.push_back(command);
    EXPECT_EQ(lists, (std::vector<std::string>{"LIST -a", "LIST", "LIST"}));
}

// Every refusal of the listing raises the server's text, 450 ("busy") and 550 ("Permission
// denied") too, and the connection goes on. Only a server that does not take "-a" gets a
// plain LIST: one that knows no options (500, 501, 502) for the rest of the connection, one
// that answers 550 (it takes "-a" for a path) once in that folder, and for the rest of the
// connection only when the plain LIST lists.
struct ListingRefusalCase {
    const char* id;
    bool passive;
    const char* refusedVerb;     // LIST, MLSD (offered by FEAT), PASV, PORT or TYPE
    std::string reply;           // to every use of refusedVerb; to LIST only with "-a"
    std::string plainListReply;  // to a plain LIST; empty: it lists
    enum { kRaises, kFallsBack } outcome;
    std::vector<std::string> lists;  // the listing commands of two listings in a row
};

class ListingRefusalTest : public FtpFaultTest, public ::testing::WithParamInterface<ListingRefusalCase> {};

TEST_P(ListingRefusalTest, RaisesTheServersTextUnlessAPlainListLists)
{
    const ListingRefusalCase& c = GetParam();
    m_server.SetListing(kListing);
    // PASV and PORT are the ones asked, as after a server that knows no EPSV and EPRT.
    m_server.On("EPSV", [](Session& s, const std::string&) { s.Reply(500, "EPSV not understood."); });
    m_server.On("EPRT", [](Session& s, const std::string&) { s.Reply(500, "EPRT not understood."); });
    const std::string verb = c.refusedVerb;
    if (verb == "MLSD") {
        m_server.On("FEAT", [](Session& s, const std::string&) {
            s.Send("211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n");
        });
    }
    m_server.On("LIST", [&c, verb](Session& s, const std::string& argument) {
        if (verb == "LIST" && argument == "-a") {
            s.Send(c.reply);
        } else if (!c.plainListReply.empty()) {
            s.Send(c.plainListReply);
        } else {
            s.SendListing(kListing);
        }
    });
    if (verb != "LIST")
        m_server.On(verb, [&c](Session& s, const std::string&) { s.Send(c.reply); });
    CFtpConnection& connection = Connect(c.passive);

    for (int listing = 0; listing < 2; ++listing) {
        SCOPED_TRACE(listing);
        if (c.outcome == ListingRefusalCase::kFallsBack) {
            EXPECT_TRUE(ListsAnything(connection));
            continue;
        }
        const CInternetException error = Raised([&] { ListsAnything(connection); });
        EXPECT_EQ(TextOf(error) + "\r\n", c.plainListReply.empty() ? c.reply : c.plainListReply);
        EXPECT_TRUE(error.IsConnectionUsable());
    }
    std::vector<std::string> lists;
    for (const std::string& command : m_server.Commands())
        if (command.starts_with("LIST") || command.starts_with("MLSD"))
            lists.push_back(command);
    EXPECT_EQ(lists, c.lists);
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
}

// Before, 450 and 550 to the listing read as an empty folder (list_450, list_550_both and
// mlsd_550 were cases of that): a restore then offered to delete the folder's every local
// entry, and a backup made folders that were there.
INSTANTIATE_TEST_SUITE_P(
    Replies, ListingRefusalTest,
    ::testing::Values(
        ListingRefusalCase{"list_450", true, "LIST", "450 Busy, try again.\r\n", "450 Busy, try again.\r\n",
                           ListingRefusalCase::kRaises, {"LIST -a", "LIST -a"}},
        ListingRefusalCase{"list_550_both", true, "LIST", "550 -a: No such file or directory.\r\n",
                           "550 Permission denied.\r\n", ListingRefusalCase::kRaises,
                           {"LIST -a", "LIST", "LIST -a", "LIST"}},
        ListingRefusalCase{"list_550_option_as_path", true, "LIST", "550 -a: No such file or directory.\r\n", "",
                           ListingRefusalCase::kFallsBack, {"LIST -a", "LIST", "LIST"}},
        ListingRefusalCase{"list_option_502_remembered", true, "LIST", "502 Options not implemented.\r\n", "",
                           ListingRefusalCase::kFallsBack, {"LIST -a", "LIST", "LIST"}},
        ListingRefusalCase{"list_425_not_remembered", true, "LIST", "425 Cannot open data connection.\r\n", "",
                           ListingRefusalCase::kRaises, {"LIST -a", "LIST -a"}},
        ListingRefusalCase{"list_451", true, "LIST", "451 Local error.\r\n", "", ListingRefusalCase::kRaises,
                           {"LIST -a", "LIST -a"}},
        ListingRefusalCase{"mlsd_550", true, "MLSD", "550 Permission denied.\r\n", "", ListingRefusalCase::kRaises,
                           {"MLSD", "MLSD"}},
        ListingRefusalCase{"mlsd_450", false, "MLSD", "450 Busy.\r\n", "", ListingRefusalCase::kRaises,
                           {"MLSD", "MLSD"}},
        ListingRefusalCase{"pasv_refused", true, "PASV", "425 No passive mode here.\r\n", "",
                           ListingRefusalCase::kRaises, {}},
        ListingRefusalCase{"port_refused", false, "PORT", "500 Illegal PORT command.\r\n", "",
                           ListingRefusalCase::kRaises, {}},
        ListingRefusalCase{"type_refused", true, "TYPE", "504 Type not implemented.\r\n", "",
                           ListingRefusalCase::kRaises, {}}),
    [](const ::testing::TestParamInfo<ListingRefusalCase>& info) { return std::string(info.param.id); });

// A folder the server could not read, ended as if it were empty: the closing reply's words
// are the only sign, and they raise like a refusal.
struct UnreadFolderCase {
    const char* id;
    std::string closing;  // after an empty listing
    const char* raised;   // the text it raises; nullptr: an empty folder
};

class UnreadFolderTest : public FtpFaultTest, public ::testing::WithParamInterface<UnreadFolderCase> {};

TEST_P(UnreadFolderTest, ClosingReplySayingSoRaisesIt)
{
    const UnreadFolderCase& c = GetParam();
    m_server.On("LIST", [&c](Session& s, const std::string&) {
        s.Reply(150, "Here comes the directory listing.");
        s.OpenData();
        s.CloseData();
        s.Send(c.closing);
    });
    CFtpConnection& connection = Connect();
    if (c.raised == nullptr) {
        EXPECT_FALSE(ListsAnything(connection));
        return;
    }
    const CInternetException error = Raised([&] { ListsAnything(connection); });
    EXPECT_EQ(TextOf(error), c.raised);
    EXPECT_TRUE(error.IsConnectionUsable());
    std::string dir;
    EXPECT_TRUE(connection.GetCurrentDirectory(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadFolderTest,
    ::testing::Values(
        UnreadFolderCase{"vsftpd", "226 Transfer done (but failed to open directory).\r\n",
                         "226 Transfer done (but failed to open directory)."},
        UnreadFolderCase{"pure_ftpd", "226-Sorry, we were unable to read [.]\r\n226 Options: -a -l \r\n",
                         "226-Sorry, we were unable to read [.]\n226 Options: -a -l "},
        UnreadFolderCase{"empty_folder", "226 Directory send OK.\r\n", nullptr},
        UnreadFolderCase{"pure_ftpd_empty_folder", "226-Options: -a -l \r\n226 0 matches total\r\n", nullptr}),
    [](const ::testing::TestParamInfo<UnreadFolderCase>& info) { return std::string(info.param.id); });

TEST_F(FtpFaultTest, FinderStepsThroughEveryEntryAndStopsAtTheLast)
{
    m_server.SetListing("total 2\r\n" + kListing);
    CFtpConnection& connection = Connect();
    CFtpFileFind finder(connection);
    ASSERT_TRUE(finder.FindFile());
    EXPECT_TRUE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), "one.txt");
    EXPECT_FALSE(finder.IsDirectory());
    EXPECT_TRUE(finder.MatchesMask(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY));
    EXPECT_EQ(finder.GetLength(), 3u);
    EXPECT_FALSE(finder.FindNextFile()) << "two is the last";
    EXPECT_EQ(finder.GetFileName(), "two");
    EXPECT_TRUE(finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(finder.GetLastWriteTime(), (ListedTime{2020, 1, 5, 0, 0, 0}));
    finder.Close();
}

TEST_F(FtpFaultTest, ListingOfOnlyNoiseFindsNothing)
{
    m_server.SetListing("total 0\r\nnot a listing line\r\n");
    EXPECT_FALSE(ListsAnything(Connect()));
}

struct BrokenListingCase {
    const char* id;
    std::function<void(Session&)> serve;  // after the 150 reply and the data connection
    bool usable;                          // whether the control connection survives
};

class BrokenListingTest : public FtpFaultTest,
                          public ::testing::WithParamInterface<BrokenListingCase> {};

TEST_P(BrokenListingTest, RaisesInsteadOfHandingOverAPartialListing)
{
    const BrokenListingCase& c = GetParam();
    m_server.On("LIST", [&](Session& s, const std::string&) {
        s.Reply(150, "Here it comes.");
        s.OpenData();
        c.serve(s);
    });
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        CInternetSession session("Marovinde", FtpTimeouts{5s, 1s});
        CFtpConnection& connection =
            *session.GetFtpConnection(m_server.Address(), "test", "secret", 0, passive);
        const CInternetException error = Raised([&] { ListsAnything(connection); });
        EXPECT_EQ(error.IsConnectionUsable(), c.usable) << TextOf(error);
        EXPECT_FALSE(TextOf(error).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenListingTest,
    ::testing::Values(
        BrokenListingCase{"reset_mid_listing",
                          [](Session& s) {
                              s.SendData(kListing.substr(0, 20));
                              s.ResetData();
                              s.Reply(426, "Connection reset.");
                          },
                          true},
        BrokenListingCase{"closed_mid_listing_then_426",
                          [](Session& s) {
                              s.SendData(kListing.substr(0, 45));
                              s.CloseData();
                              s.Reply(426, "Transfer aborted.");
                          },
                          true},
        BrokenListingCase{"complete_data_then_451",
                          [](Session& s) {
                              s.SendData(kListing);
                              s.CloseData();
                              s.Reply(451, "Local error in processing.");
                          },
                          true},
        BrokenListingCase{"data_then_silence",
                          [](Session& s) {
                              s.SendData(kListing.substr(0, 20));
                              s.Hang();
                          },
                          false},
        BrokenListingCase{"closed_then_control_dropped",
                          [](Session& s) {
                              s.SendData(kListing.substr(0, 20));
                              s.CloseData();
                              s.CloseControl();
                          },
                          false}),
    [](const ::testing::TestParamInfo<BrokenListingCase>& info) {
        return std::string(info.param.id);
    });

// A listing line far longer than any entry's is the listing's fault, said as such: the
// listing is aborted, and the connection goes on.
TEST_F(FtpFaultTest, OverlongListingLineFailsTheListingAndNamesIt)
{
    m_server.SetListing(kListing + "-rw-r--r-- 1 u g 3 Jan  5 12:00 " + std::string(5000, 'n') + "\r\n" + kListing);
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { ListsAnything(connection); });
    EXPECT_EQ(TextOf(error), "サーバーの一覧に 4096 バイトを超える行があります");
    EXPECT_TRUE(error.IsConnectionUsable());
    m_server.SetListing(kListing);
    EXPECT_TRUE(ListsAnything(connection)) << "the next listing comes whole";
}

TEST_F(FtpFaultTest, EndlessListingFailsAtItsBoundInsteadOfFillingMemory)
{
    m_server.On("LIST", [](Session& s, const std::string&) {
        s.Reply(150, "Here it comes.");
        s.OpenData();
        std::string block;
        while (block.size() < 65536)
            block += kListing;
        // Endless as far as the client can tell; the end only keeps a failing test finite.
        for (std::size_t sent = 0; sent <= (65u << 20) && s.SendData(block); sent += block.size()) {
        }
        s.CloseData();
        s.Reply(226, "Listing sent.");
    });
    CFtpConnection& connection = Connect();
    const CInternetException error = Raised([&] { ListsAnything(connection); });
    EXPECT_EQ(TextOf(error), "サーバーの一覧が 64 MiB を超えています");
    EXPECT_FALSE(error.IsConnectionUsable());
}

}  // namespace
