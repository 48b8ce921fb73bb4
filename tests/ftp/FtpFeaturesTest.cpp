// The server's feature list: FEAT replies as real servers send them, and FEAT asked once per
// connection.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpFeatures.h"
#include "ftp/InternetSession.h"
#include "support/ScriptedFtpServer.h"

namespace {

using namespace std::chrono_literals;

// Checks what the client takes from a server's feature reply and how often it asks for one. The
// table feeds replies straight to FtpFeatures::FromReply, a row pairing a reply with queries that
// must match and queries that must not. The FeatureQuestion tests go through a scripted server
// instead and look at the commands it received, so an answer that was kept shows up as a FEAT that
// was not sent again.
struct FeatureCase {
    const char* id;
    FtpReply reply;
    std::vector<std::string> offered;
    std::vector<std::string> notOffered;
};

const std::vector<FeatureCase>& FeatureCases()
{
    // Built on the first call and kept, so the returned reference stays valid. Matching ignores
    // case and compares whole words: the line REST STREAM answers to REST and to REST STREAM but
    // not to REST RANGE, and AUTH TLS does not answer to AUTH TLS-C. A semicolon separates
    // parameters, so the one line AUTH TLS;SSL offers both AUTH TLS and AUTH SSL.
    static const std::vector<FeatureCase> cases = {
        {"vsftpd",
         {211, "211-Features:\n EPRT\n EPSV\n MDTM\n PASV\n REST STREAM\n SIZE\n TVFS\n UTF8\n211 End"},
         {"MDTM", "UTF8", "utf8", "REST STREAM", "REST", "SIZE"},
         {"MLST", "AUTH TLS", "REST RANGE"}},
        {"pyftpdlib",
         {211, "211-Features supported:\n EPRT\n EPSV\n MDTM\n MFMT\n MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;\n REST STREAM\n SIZE\n TVFS\n UTF8\n211 End FEAT."},
         {"MLST", "MLST modify", "MLST size", "MDTM"},
         {"MLSD", "MLST lang"}},
        {"auth_lines",
         {211, "211-Features:\n AUTH TLS\n AUTH SSL\n PBSZ\n PROT\n211 End"},
         {"AUTH TLS", "auth ssl", "AUTH", "PBSZ"},
         {"AUTH TLS-C"}},
        {"auth_one_line", {211, "211-Extensions supported:\n AUTH TLS;SSL\n211 END"}, {"AUTH SSL", "AUTH TLS"}, {}},
        {"no_leading_space_and_tabs", {211, "211-Features\nMDTM\n\tUTF8  \n\n211 End"}, {"MDTM", "UTF8"}, {"End", "211"}},
        {"single_line_none", {211, "211 No features"}, {}, {"No", "features"}},
        {"refused", {502, "502 Command not implemented."}, {}, {"Command", "502"}},
        {"not_logged_in", {530, "530 Please login with USER and PASS."}, {}, {"Please"}},
    };
    return cases;
}

class FeatureReplyTest : public testing::TestWithParam<FeatureCase> {};

TEST_P(FeatureReplyTest, OffersExactlyTheListedFeatures)
{
    const FtpFeatures features = FtpFeatures::FromReply(GetParam().reply);
    for (const std::string& feature : GetParam().offered)
        EXPECT_TRUE(features.Has(feature)) << feature;
    // These queries catch reply text mistaken for a feature, such as End from the closing line or
    // Command from a 502 reply.
    for (const std::string& feature : GetParam().notOffered)
        EXPECT_FALSE(features.Has(feature)) << feature;
}

// The id becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, FeatureReplyTest, testing::ValuesIn(FeatureCases()),
                         [](const testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.id); });

TEST(FeatureParameters, AreTheRestOfTheFeaturesLine)
{
    const FtpFeatures features =
        FtpFeatures::FromReply({211, "211-Features:\n MLST size*;modify*;type*;\n MDTM\n211 End"});
    // The name is matched without regard to case; the rest of the line comes back unsplit, with
    // its stars and its last semicolon.
    EXPECT_EQ(features.Parameters("mlst"), "size*;modify*;type*;");
    // A feature listed without parameters and one not listed at all both give an empty string, so
    // this call cannot tell whether a feature is offered; Has does that.
    EXPECT_EQ(features.Parameters("MDTM"), "");
    EXPECT_EQ(features.Parameters("UTF8"), "");
}

long CountOf(const std::vector<std::string>& commands, const std::string& command)
{
    return std::count(commands.begin(), commands.end(), command);
}

TEST(FeatureQuestion, IsAskedOncePerConnection)
{
    ScriptedFtpServer server;
    server.On("FEAT", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.Send("211-Features:\r\n MLST type*;size*;modify*;\r\n UTF8\r\n211 End\r\n");
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 2s});
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    EXPECT_TRUE(connection->HasFeature("MLST"));
    EXPECT_TRUE(connection->HasFeature("UTF8"));
    EXPECT_FALSE(connection->HasFeature("AUTH TLS"));
    // Three questions, one of them answered with no, are served by a single FEAT.
    EXPECT_EQ(CountOf(server.Commands(), "FEAT"), 1);
}

TEST(FeatureQuestion, RefusedIsNotAskedAgain)
{
    ScriptedFtpServer server;  // FEAT: 502
    CInternetSession session("Marovinde", FtpTimeouts{5s, 2s});
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    EXPECT_FALSE(connection->HasFeature("MLST"));
    EXPECT_FALSE(connection->HasFeature("UTF8"));
    // A 502 is kept as the answer too, so the second question must not send FEAT again.
    EXPECT_EQ(CountOf(server.Commands(), "FEAT"), 1);
}

TEST(FeatureQuestion, BeforeTheLoginAServerThatWantsOneFirstIsAskedAgainAfterIt)
{
    ScriptedFtpServer server;
    bool loggedIn = false;
    server.On("PASS", [&](ScriptedFtpServer::Session& s, const std::string&) {
        loggedIn = true;
        s.Reply(230, "Logged in.");
    });
    // Both handlers share loggedIn: FEAT is refused with 530 until PASS has arrived and lists UTF8
    // from then on.
    server.On("FEAT", [&](ScriptedFtpServer::Session& s, const std::string&) {
        if (loggedIn)
            s.Send("211-Features:\r\n UTF8\r\n211 End\r\n");
        else
            s.Reply(530, "Please login with USER and PASS.");
    });
    const std::optional<FtpServerAddress> address = FtpServerAddress::Parse(server.Address(), 0);
    ASSERT_TRUE(address);
    FtpControlChannel channel(*address, FtpTimeouts{5s, 2s}, true);
    EXPECT_FALSE(channel.HasFeature("UTF8"));
    channel.Login("test", "secret");
    EXPECT_TRUE(channel.HasFeature("UTF8"));
    EXPECT_TRUE(channel.HasFeature("UTF8"));
    // Unlike the 502 above, a 530 before the login is not kept as the final answer, so FEAT stands
    // once on either side of USER and PASS. The second question after the login adds no third one.
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"AUTH TLS", "FEAT", "USER test", "PASS secret", "FEAT"}));
}

}  // namespace
