// A store's data sent before the server's first reply to STOR, to a server known to read it
// once it takes the store (vsftpd's greeting here): a small file and its end go at once, a big
// one waits for the reply after its first bytes, and every answer the server gives is judged
// as when the reply was waited for. A server not known is sent nothing before its reply.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TlsTestHelpers.h"
#include "ftp/FtpConnection.h"
#include "ftp/FtpTransfer.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "support/InternetErrors.h"
#include "support/ScriptedFtpServer.h"

namespace {

using Session = ScriptedFtpServer::Session;
using tls_test::WriteWhole;
using namespace std::chrono_literals;

// How long the first bytes may take to come before the reply, and a gap longer than
// kClientWaitsMs after them means the client waits for the reply.
constexpr int kFirstBytesMs = 2000;
constexpr int kClientWaitsMs = 300;

struct StoreAheadCase {
    const char* id;
    bool known;            // the greeting names vsftpd
    std::size_t size;      // of the file stored on the port asked ahead
    // Answers that store; note is given the bytes that came before its first reply, before
    // that reply goes.
    std::function<void(Session&, const std::function<void(std::string)>& note)> answer;
    std::size_t bytesBeforeReply;
    int refusedCode;       // 0: the file is stored whole
};

void PrintTo(const StoreAheadCase& c, std::ostream* out) { *out << c.id; }

// What a well-behaved server does, from the first reply on.
void TakeTheStore(Session& s, std::string before)
{
    s.Reply(150, "Ok to send data.");
    s.Server().Store("b", before + s.ReceiveAllData());
    s.CloseData();
    s.Reply(226, "Transfer complete.");
}

void StoredWhole(Session& s, const std::function<void(std::string)>& note)
{
    std::string before = s.DataSpeaksFirst(kFirstBytesMs) ? s.ReceiveDataFor(kClientWaitsMs) : std::string();
    s.OpenData();
    note(before);
    TakeTheStore(s, before);
}

class FtpStoreAheadTest : public testing::TestWithParam<StoreAheadCase> {};

TEST_P(FtpStoreAheadTest, TheFirstReplyIsJudgedAsIfItHadBeenAwaited)
{
    const StoreAheadCase& c = GetParam();
    ScriptedFtpServer server;
    server.OnGreeting([&c](Session& s, const std::string&) {
        s.Reply(220, c.known ? "(vsFTPd 3.0.3)" : "Scripted server ready.");
    });
    std::mutex mutex;
    std::optional<std::string> before;
    const auto note = [&](std::string bytes) {
        std::lock_guard lock(mutex);
        before = std::move(bytes);
    };
    bool answered = false;  // the server thread's own
    server.On("STOR", [&, builtIn = server.BuiltIn("STOR")](Session& s, const std::string& name) {
        if (name == "b" && !answered) {
            answered = true;
            c.answer(s, note);
            return;
        }
        builtIn(s, name);
    });
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    WriteWhole(connection, "a.tmp", "first");
    ASSERT_TRUE(connection.Rename("a.tmp", "a"));  // asks the next port ahead
    const std::string content(c.size, 'b');

    if (c.refusedCode == 0) {
        ASSERT_NO_THROW(WriteWhole(connection, "b", content));
        EXPECT_EQ(server.StoredFile("b"), content);
    } else {
        const CInternetException refused = Raised([&] { WriteWhole(connection, "b", content); });
        EXPECT_EQ(refused.ReplyCode(), c.refusedCode) << TextOf(refused);
        EXPECT_TRUE(refused.IsConnectionUsable());
        EXPECT_EQ(refused.IsDataConnectionFailure(), c.refusedCode == 425);
        EXPECT_TRUE(TextOf(refused).starts_with(std::to_string(c.refusedCode) + " ")) << TextOf(refused);
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->size(), c.bytesBeforeReply);
    }
    // The connection goes on.
    WriteWhole(connection, "c", "third");
    EXPECT_EQ(server.StoredFile("c"), "third");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpStoreAheadTest,
    testing::Values(
        StoreAheadCase{"SmallFileAndItsEndBeforeTheReply", true, 5000, StoredWhole, 5000, 0},
        StoreAheadCase{"BigFileWaitsAfterItsFirstBytes", true, 100000, StoredWhole, FtpTransfer::kSentAheadBytes, 0},
        StoreAheadCase{"NothingAheadToAServerNotKnown", false, 5000, StoredWhole, 0, 0},
        StoreAheadCase{"RefusedWithTheDataUnread", true, 5000,
                       [](Session& s, const auto& note) {
                           note(s.ReceiveDataFor(0));
                           s.Reply(553, "Could not create file.");
                       },
                       0, 553},
        StoreAheadCase{"RefusedWithTheDataConnectionReset", true, 100000,
                       [](Session& s, const auto& note) {
                           s.OpenData();
                           s.ResetData();
                           note("");
                           s.Reply(550, "Permission denied.");
                       },
                       0, 550},
        StoreAheadCase{"NoRoom", true, 5000,
                       [](Session& s, const auto& note) {
                           note("");
                           s.Reply(452, "Insufficient storage space.");
                       },
                       0, 452},
        // The port asked ahead was let go of: the command and the bytes go again on a fresh one.
        StoreAheadCase{"PortLetGoOf", true, 5000,
                       [](Session& s, const auto& note) {
                           note("");
                           s.Reply(425, "Use PORT or PASV first.");
                       },
                       0, 0}),
    [](const testing::TestParamInfo<StoreAheadCase>& info) { return std::string(info.param.id); });

}  // namespace
