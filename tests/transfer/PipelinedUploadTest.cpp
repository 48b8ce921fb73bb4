// What follows an upload's store goes in two writes: the next transfer's passive port, the
// time given to the copy, the copy's size and RNFR in one, and RNTO in the next only once the
// size is every byte sent. A refusal at any of them ends the upload as it ends without the
// pipelining: the old copy stays (with its own time) unless the new one took its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"
#include "sync/TimeZone.h"
#include "transfer/TransferFailure.h"

namespace {

using Session = ScriptedFtpServer::Session;
using Writes = std::vector<std::vector<std::string>>;

// "STOR": the second file's closing reply is refusedCode.
// The writes name the file uploaded second (which of the two the walk takes first is the
// local folder's order) "x.txt".
const char kTemporary[] = "//.x.txt.~marovinde-*";

struct PipelinedCase {
    const char* id;
    const char* refused;  // the verb answered refusedCode for the second file (SIZE: one byte short)
    int refusedCode;
    bool stored;          // the second file's new content took the old one's place
    // The writes from the second file's store on.
    Writes writes;
    // The greeting names vsftpd, which holds commands until a transfer's end: the first write
    // after the store goes before its closing reply, not after it.
    bool vsftpd = false;
};

void PrintTo(const PipelinedCase& c, std::ostream* out) { *out << c.id; }

const std::vector<std::string> kCheckAndRenameFrom = {"EPSV", std::string("MFMT 20191231235959 ") + kTemporary,
                                                      std::string("SIZE ") + kTemporary,
                                                      std::string("RNFR ") + kTemporary};

class PipelinedUploadTest : public testing::TestWithParam<PipelinedCase> {};

TEST_P(PipelinedUploadTest, TheRenameWaitsForTheSizeAndARefusalKeepsTheOldCopy)
{
    const PipelinedCase& c = GetParam();
    ScriptedFtpServer server;
    server.On("FEAT", [](Session& s, const std::string&) {
        s.Send("211-Features:\r\n EPSV\r\n MLST type*;size*;modify*;\r\n MFMT\r\n SIZE\r\n211 End\r\n");
    });
    server.On("MLSD", [](Session& s, const std::string&) {
        s.SendListing("type=file;size=3;modify=20000101000000; a.txt\r\ntype=file;size=3;modify=20000101000000; b.txt\r\n");
    });
    server.Store("//a.txt", "old");
    server.Store("//b.txt", "old");
    // A removed file is one of no bytes here.
    server.On("DELE", [](Session& s, const std::string& path) {
        s.Server().Store(path, "");
        s.Reply(250, "Deleted.");
    });
    std::string first;
    std::string second;  // the name of the file stored second, once it is
    const auto refusesHere = [&](const char* verb, const std::string& argument) {
        return c.refused != nullptr && std::string(verb) == c.refused && !second.empty() &&
               argument.find(second) != std::string::npos;
    };
    server.OnGreeting([&c](Session& s, const std::string&) {
        s.Reply(220, c.vsftpd ? "(vsFTPd 3.0.3)" : "Scripted server ready.");
    });
    std::vector<bool> heardBeforeClosingReply;  // for each store
    server.On("STOR", [&](Session& s, const std::string& path) {
        const bool upload = path.find(".a.txt.") != std::string::npos || path.find(".b.txt.") != std::string::npos;
        if (upload) {
            const std::string name = path.find(".a.txt.") != std::string::npos ? "a.txt" : "b.txt";
            if (first.empty()) first = name; else second = name;
        }
        s.Reply(150, "Ok to send data.");
        s.OpenData();
        std::string content = s.ReceiveAllData();
        s.CloseData();
        // Only a client that sends behind the data is heard at all: waited for long where it may.
        if (upload)
            heardBeforeClosingReply.push_back(s.ControlHasInput(c.vsftpd && !heardBeforeClosingReply.empty() ? 5000 : 300));
        if (refusesHere("STOR", path)) return s.Reply(c.refusedCode, "Failure writing file.");
        s.Server().Store(path, std::move(content));
        s.Reply(226, "Transfer complete.");
    });
    server.On("MFMT", [&](Session& s, const std::string& argument) {
        if (refusesHere("MFMT", argument)) return s.Reply(c.refusedCode, "Refused.");
        s.Reply(213, "Modify=" + argument);
    });
    server.On("SIZE", [&](Session& s, const std::string& path) {
        if (refusesHere("SIZE", path) && c.refusedCode == 213)
            return s.Reply(213, std::to_string(s.Server().StoredFile(path).size() - 1));
        if (refusesHere("SIZE", path)) return s.Reply(c.refusedCode, "Refused.");
        s.Reply(213, std::to_string(s.Server().StoredFile(path).size()));
    });
    for (const char* verb : {"RNFR", "RNTO"}) {
        server.On(verb, [&, verb, builtIn = server.BuiltIn(verb)](Session& s, const std::string& argument) {
            // RNTO is refused only while the name is taken, as some servers do.
            const bool refuse = refusesHere(verb, argument) &&
                                (std::string(verb) == "RNFR" || !s.Server().StoredFile(argument).empty());
            if (refuse) return s.Reply(c.refusedCode, "Refused.");
            builtIn(s, argument);
        });
    }
    TempDir local;
    // The first file teaches the connection its time command.
    WriteFile(local / "a.txt", "new");
    WriteFile(local / "b.txt", "new");
    SetFileTime(local / "a.txt", AtOffset(2019, 12, 31, 23, 59, 59, 0));
    SetFileTime(local / "b.txt", AtOffset(2019, 12, 31, 23, 59, 59, 0));
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_FALSE(second.empty());
    EXPECT_EQ(server.StoredFile("//" + first), "new");
    EXPECT_EQ(server.StoredFile("//" + second), c.stored ? "new" : "old");
    if (c.stored) {
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    } else {
        ASSERT_EQ(harness.view.Infos().size(), 1u);
        const std::string& box = harness.view.Infos().front();
        EXPECT_TRUE(box.starts_with("PutFile Error //" + second)) << box;
        const bool cutShort = std::string("SIZE") == c.refused;
        EXPECT_EQ(box.find(TransferFailureReason(TransferFailure::ServerCopyShort)) != std::string::npos, cutShort)
            << box;
    }
    // The first store is followed by MFMT on its own (the connection learns its time command);
    // a failed one is tried again after the folder is made again.
    ASSERT_GE(heardBeforeClosingReply.size(), 2u);
    EXPECT_FALSE(heardBeforeClosingReply.front());
    for (std::size_t i = 1; i < heardBeforeClosingReply.size(); ++i)
        EXPECT_EQ(heardBeforeClosingReply[i], c.vsftpd) << "store " << i;
    Writes writes;
    for (std::vector<std::string> write : server.CommandWrites()) {
        for (std::string& line : write) {
            line = MaskTemporaryTokens(line);
            if (const std::size_t at = line.find(second); at != std::string::npos) line.replace(at, second.size(), "x.txt");
        }
        if (write.front() == std::string("STOR ") + kTemporary) writes.clear();
        if (write.front() != "QUIT") writes.push_back(write);
    }
    EXPECT_EQ(writes, c.writes);
}

const std::vector<std::string> kStore = {std::string("STOR ") + kTemporary};
const std::vector<std::string> kRemoveCopy = {std::string("DELE ") + kTemporary};
// A short copy's rename is ended onto the copy itself before it is removed.
const std::vector<std::string> kEndRename = {std::string("RNTO ") + kTemporary};

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelinedUploadTest,
    testing::Values(
        PipelinedCase{"AllTaken", nullptr, 0, true, {kStore, kCheckAndRenameFrom, {"RNTO //x.txt"}}},
        // The time is the copy's to lose: the upload holds.
        PipelinedCase{"TimeRefused", "MFMT", 550, true, {kStore, kCheckAndRenameFrom, {"RNTO //x.txt"}}},
        // A server that does not tell the size is taken at its closing reply.
        PipelinedCase{"SizeNotAnswered", "SIZE", 502, true, {kStore, kCheckAndRenameFrom, {"RNTO //x.txt"}}},
        // RNFR was answered, but no RNTO to the file's name follows: the short copy goes.
        PipelinedCase{"SizeShort", "SIZE", 213, false, {kStore, kCheckAndRenameFrom, kEndRename, kRemoveCopy}},
        PipelinedCase{"RenameFromRefused", "RNFR", 550, false, {kStore, kCheckAndRenameFrom, kRemoveCopy}},
        // The old copy is renamed aside only now, and removed once the new one holds the name.
        PipelinedCase{"RenameToRefusedOverTheOldCopy",
                      "RNTO",
                      553,
                      true,
                      {kStore,
                       kCheckAndRenameFrom,
                       {"RNTO //x.txt"},
                       {"RNFR //x.txt", std::string("RNTO ") + kTemporary},
                       {std::string("RNFR ") + kTemporary, "RNTO //x.txt"},
                       kRemoveCopy}},
        // The closing reply refuses the store: nothing follows it but the copy's removal.
        PipelinedCase{"ClosingReplyRefused", "STOR", 451, false, {kStore, kRemoveCopy}},
        // vsftpd: the same writes, the first after the store sent behind its data.
        PipelinedCase{"AllTakenOnVsftpd", nullptr, 0, true, {kStore, kCheckAndRenameFrom, {"RNTO //x.txt"}}, true},
        PipelinedCase{"SizeShortOnVsftpd", "SIZE", 213, false, {kStore, kCheckAndRenameFrom, kEndRename, kRemoveCopy},
                      true},
        // The commands behind a refused store are answered all the same, and nothing more is
        // renamed: the copy goes.
        PipelinedCase{"ClosingReplyRefusedOnVsftpd", "STOR", 451, false, {kStore, kCheckAndRenameFrom, kRemoveCopy}, true}),
    [](const testing::TestParamInfo<PipelinedCase>& info) { return std::string(info.param.id); });

}  // namespace
