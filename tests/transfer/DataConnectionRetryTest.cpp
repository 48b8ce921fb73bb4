// A data connection that the server cannot give, or drops before any of the file has moved,
// is asked for once more on a fresh port; a second failure in a row ends the job with the
// server's own words, and nothing of the file is left behind on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"

namespace {

using Session = ScriptedFtpServer::Session;
namespace fs = std::filesystem;

const std::string kContent(40000, 'x');

// One way a server stumbles over a transfer's data connection, and what it says.
struct Stumble {
    const char* id;
    std::function<void(Session&)> fail;
    std::string text;
};

void PrintTo(const Stumble& c, std::ostream* out) { *out << c.id; }

const Stumble kStumbles[] = {
    {"ResetAfterTheTransferBegan",
     [](Session& s) {
         s.Reply(150, "Ok to send data.");
         s.OpenData();
         s.ResetData();
         s.Reply(426, "Connection closed; transfer aborted.");
     },
     "426 Connection closed; transfer aborted."},
    {"NoDataConnection", [](Session& s) { s.Reply(425, "Can't open data connection."); },
     "425 Can't open data connection."},
};

// The first failures transfers of verb stumble, the others go as the server's own.
void StumbleOn(ScriptedFtpServer& server, const std::string& verb, const Stumble& stumble, int failures)
{
    auto seen = std::make_shared<std::atomic<int>>(0);
    server.On(verb, [stumble, failures, seen, builtIn = server.BuiltIn(verb)](Session& s, const std::string& name) {
        if (++*seen <= failures)
            stumble.fail(s);
        else
            builtIn(s, name);
    });
}

int CountOf(const std::vector<std::string>& commands, const std::string& verb)
{
    return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                          [&](const std::string& line) { return line.starts_with(verb + " "); }));
}

std::vector<std::string> EntriesOf(const TempDir& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename().string());
    return names;
}

class DataConnectionRetryTest : public testing::TestWithParam<Stumble> {
protected:
    void SetUp() override
    {
        harness.dialog.m_nRunState = kRunRunning;
        WriteFile(local / "up", kContent);
        server.SetFile("/down", kContent);
    }
    CFtpConnection* Connect() { return ftp.GetFtpConnection(server.Address(), "test", "secret", 0, true); }

    ScriptedFtpServer server;
    CInternetSession ftp{"Marovinde"};
    TempDir local;
    DialogHarness harness;
};

TEST_P(DataConnectionRetryTest, OneStumbleIsMendedByASecondTransfer)
{
    StumbleOn(server, "STOR", GetParam(), 1);
    StumbleOn(server, "RETR", GetParam(), 1);
    CFtpConnection* connection = Connect();

    EXPECT_EQ(harness.dialog.UploadFile(connection, local / "up", "/up", kContent.size()), 1);
    EXPECT_EQ(harness.dialog.DownloadFile(connection, "/down", local / "down", kContent.size()), 1);

    EXPECT_TRUE(server.StoredFile("/up") == kContent);
    EXPECT_TRUE(ReadFile(local / "down") == kContent);
    EXPECT_EQ(CountOf(server.Commands(), "STOR"), 2);
    EXPECT_EQ(CountOf(server.Commands(), "RETR"), 2);
    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 2 * static_cast<std::int64_t>(kContent.size()))
        << "each file counts once";
    EXPECT_TRUE(harness.view.Infos().empty());
}

TEST_P(DataConnectionRetryTest, TwoStumblesRaiseTheServersWordsAndLeaveNoCopy)
{
    StumbleOn(server, "STOR", GetParam(), 2);
    StumbleOn(server, "RETR", GetParam(), 2);
    CFtpConnection* connection = Connect();

    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        try {
            if (upload)
                harness.dialog.UploadFile(connection, local / "up", "/up", kContent.size());
            else
                harness.dialog.DownloadFile(connection, "/down", local / "down", kContent.size());
            ADD_FAILURE() << "no failure raised";
        } catch (const CInternetException& failure) {
            std::string text;
            failure.GetErrorMessage(text);
            EXPECT_EQ(text, GetParam().text);
        }
    }
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(CountOf(commands, "STOR"), 2) << "tried again once, not more";
    EXPECT_EQ(CountOf(commands, "RETR"), 2);
    // What a begun store left under its temporary name went with it.
    EXPECT_EQ(CountOf(commands, "DELE"), GetParam().text.starts_with("426") ? 2 : 0);
    EXPECT_EQ(server.StoredFile("/up"), "");
    EXPECT_EQ(EntriesOf(local), (std::vector<std::string>{"up"})) << "no partial download stays";
    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 0);
    EXPECT_TRUE(connection->SetCurrentDirectory("/")) << "the control connection is still usable";
}

INSTANTIATE_TEST_SUITE_P(Faults, DataConnectionRetryTest, testing::ValuesIn(kStumbles),
                         [](const testing::TestParamInfo<Stumble>& info) { return std::string(info.param.id); });

// In a whole backup the box, when the second try fails too, holds the server's text, and the
// run goes no further.
class BackupStumbleTest : public testing::Test {
protected:
    void SetUp() override
    {
        harness.EnterServer(server.Address(), "test", "secret");
        harness.EnterPair(0, local.Path(), "/top");
        WriteFile(local / "a.txt", "a");
        WriteFile(local / "b.txt", "b");
    }

    ScriptedFtpServer server;
    TempDir local;
    // The transcripts are one connection's; the scripted server serves one at a time.
    DialogHarness harness{nullptr, false, 1};
};

TEST_F(BackupStumbleTest, AStoreDroppedTwiceShowsTheServersReply)
{
    StumbleOn(server, "STOR", kStumbles[0], 2);

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"426 Connection closed; transfer aborted."}));
    EXPECT_EQ(CountOf(server.Commands(), "STOR"), 2) << "b.txt is not begun after the failure";
}

// vsftpd with no passive port left answers "500 OOPS" and goes: those words are the box's,
// not the reset the next command meets, also when the port was asked for ahead of the store.
TEST_F(BackupStumbleTest, AServerThatLeavesWithItsLastWordsShowsThem)
{
    auto passiveAsks = std::make_shared<std::atomic<int>>(0);
    server.On("EPSV", [passiveAsks, builtIn = server.BuiltIn("EPSV")](Session& s, const std::string& argument) {
        if (++*passiveAsks == 1) {
            builtIn(s, argument);
            return;
        }
        s.Send("500 OOPS: vsf_sysutil_bind\r\n");
        s.CloseControl();
    });

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"500 OOPS: vsf_sysutil_bind"}));
}

// A server that ends the session in the middle of the run (vsftpd's "500 OOPS" as it goes, a
// control connection dropped without a word) is logged in to once more, and the step it ended
// goes again there; a session ended again stops the pair with the server's own words.
struct SessionEndCase {
    const char* id;
    bool endsAgain;  // the session logged in afresh ends too, at its first passive port
    bool withWords;  // "500 OOPS: ..." before the close
};

void PrintTo(const SessionEndCase& c, std::ostream* out)
{
    *out << c.id;
}

class SessionEndTest : public BackupStumbleTest, public testing::WithParamInterface<SessionEndCase> {};

TEST_P(SessionEndTest, TheConnectionLogsInOnceMoreAndTheStepGoesAgain)
{
    const SessionEndCase& c = GetParam();
    auto asks = std::make_shared<std::map<int, int>>();  // passive ports asked, by session
    server.On("EPSV", [c, asks, builtIn = server.BuiltIn("EPSV")](Session& s, const std::string& argument) {
        // The first session ends at its second port (asked ahead after the first store), a
        // later one, where it ends at all, at its first (the retried store's own).
        const int asked = ++(*asks)[s.Number()];
        if (asked < (s.Number() == 1 ? 2 : c.endsAgain ? 1 : 1000)) {
            builtIn(s, argument);
            return;
        }
        if (c.withWords) s.Send("500 OOPS: vsf_sysutil_bind\r\n");
        s.CloseControl();
    });

    harness.dialog.OnCommand(ids::kOk);

    const std::vector<std::string> lines = harness.view.LogLines();
    const auto loginsAgain = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Login Again ("); });
    EXPECT_EQ(loginsAgain, 1) << testing::PrintToString(lines);
    if (c.withWords) EXPECT_NE(std::find(lines.begin(), lines.end(), "Login Again (500 OOPS: vsf_sysutil_bind)"), lines.end());
    EXPECT_EQ(CountOf(server.Commands(), "PASS"), 2);
    if (c.endsAgain) {
        ASSERT_EQ(harness.view.Infos().size(), 1u);
        if (c.withWords) EXPECT_EQ(harness.view.Infos().front(), "500 OOPS: vsf_sysutil_bind");
        EXPECT_EQ(server.StoredFile("//b.txt"), "") << "nothing took b.txt's place";
    } else {
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_EQ(server.StoredFile("//a.txt"), "a");
        EXPECT_EQ(server.StoredFile("//b.txt"), "b");
        EXPECT_EQ(lines.back(), "End of Backup");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndTest,
                         testing::Values(SessionEndCase{"oops_once", false, true}, SessionEndCase{"dropped_once", false, false},
                                         SessionEndCase{"oops_twice", true, true}, SessionEndCase{"dropped_twice", true, false}),
                         [](const testing::TestParamInfo<SessionEndCase>& info) { return std::string(info.param.id); });

}  // namespace
