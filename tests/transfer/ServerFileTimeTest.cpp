// The time an upload gives the server copy, against a scripted server that takes or refuses
// each way of setting it: which command goes, for which files, and that a refusal is no
// failure of the upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"
#include "sync/TimeZone.h"

namespace {

using Session = ScriptedFtpServer::Session;

// The two files' own times, and those times and paths as the commands give them (UTC).
const std::int64_t kTimeA = AtOffset(2024, 3, 10, 12, 34, 56, 0);
const std::int64_t kTimeB = AtOffset(2019, 12, 31, 23, 59, 59, 0);
// The time goes on the temporary copy, just before it is renamed onto the file's name.
const std::map<std::string, std::string> kTimeAndPath = {{"//a.txt", "20240310123456 //.a.txt.~marovinde-*"},
                                                         {"//b.txt", "20191231235959 //.b.txt.~marovinde-*"}};

struct FileTimeCase {
    const char* id;
    bool mlsd;            // the server lists with MLSD (exact times), else LIST (to the minute)
    bool offersMfmt;      // FEAT lists MFMT
    // The answers, by verb, to the commands setting a time (MFMT, MDTM with a time, SITE),
    // in turn; the last answers the rest.
    std::map<std::string, std::vector<int>> answers;
    // The time-setting commands, in order; "1" and "2" stand for the time and path of the
    // file uploaded first and second (the local folder's order).
    std::vector<std::string> sent;
};

void PrintTo(const FileTimeCase& c, std::ostream* out) { *out << c.id; }

class ServerFileTimeTest : public testing::TestWithParam<FileTimeCase> {};

TEST_P(ServerFileTimeTest, TheFirstWayTheServerTakesIsUsedAndARefusalFailsNothing)
{
    const FileTimeCase& c = GetParam();
    ScopedTimeZone zone{"America/New_York"};
    ScriptedFtpServer server;
    server.On("FEAT", [&c](Session& s, const std::string&) {
        std::string features = "211-Features:\r\n MDTM\r\n";
        if (c.mlsd) features += " MLST type*;size*;modify*;\r\n";
        if (c.offersMfmt) features += " MFMT\r\n";
        s.Send(features + "211 End\r\n");
    });
    server.On("MLSD", [](Session& s, const std::string&) { s.SendListing(""); });
    for (const char* verb : {"MFMT", "MDTM", "SITE"}) {
        const std::vector<int> answers = c.answers.contains(verb) ? c.answers.at(verb) : std::vector<int>{502};
        auto asked = std::make_shared<std::size_t>(0);
        server.On(verb, [answers, asked](Session& s, const std::string&) {
            const int code = answers[std::min(*asked, answers.size() - 1)];
            ++*asked;
            s.Reply(code, code < 300 ? "File modification time set." : "Refused.");
        });
    }
    TempDir local;
    WriteFile(local / "a.txt", "a");
    WriteFile(local / "b.txt", "b");
    SetFileTime(local / "a.txt", kTimeA);
    SetFileTime(local / "b.txt", kTimeB);
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    std::vector<std::string> uploaded;
    for (const std::string& line : harness.view.LogLines())
        if (line.starts_with("Copy ")) uploaded.push_back(kTimeAndPath.at(line.substr(5)));
    ASSERT_EQ(uploaded.size(), 2u);
    std::vector<std::string> expected;
    for (const std::string& command : c.sent)
        expected.push_back(command.substr(0, command.size() - 1) + uploaded[command.back() == '1' ? 0 : 1]);
    std::vector<std::string> sent;
    for (const std::string& command : MaskTemporaryTokens(server.Commands())) {
        // A file's name after a time: a command that sets one, not MDTM asking a file's.
        const bool setsTime = command.starts_with("MFMT ") || command.starts_with("SITE ") ||
                              (command.starts_with("MDTM ") && command.size() > 20 && command[19] == ' ');
        if (setsTime) sent.push_back(command);
    }
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerFileTimeTest,
    testing::Values(
        FileTimeCase{"MfmtWhereOffered", true, true, {{"MFMT", {213}}}, {"MFMT 1", "MFMT 2"}},
        FileTimeCase{"MdtmWithATime", true, false, {{"MDTM", {213}}}, {"MDTM 1", "MDTM 2"}},
        // MFMT is not tried where FEAT does not offer it; MDTM with a time is, once.
        FileTimeCase{"SiteUtime", true, false, {{"MDTM", {550}}, {"SITE", {200}}}, {"MDTM 1", "SITE UTIME 1", "SITE UTIME 2"}},
        FileTimeCase{"MfmtRefusedFallsBack", true, true, {{"MFMT", {500}}, {"MDTM", {213}}}, {"MFMT 1", "MDTM 1", "MDTM 2"}},
        // Each refused once; the second file asks nothing, and both are backed up.
        FileTimeCase{"NoneTaken", true, false, {{"MDTM", {550}}, {"SITE", {500}}}, {"MDTM 1", "SITE UTIME 1"}},
        // A way taken once stays the way: a refusal for one file is that file's.
        FileTimeCase{"TakenThenRefusedForOneFile", true, true, {{"MFMT", {213, 550}}}, {"MFMT 1", "MFMT 2"}},
        // A listing to the minute would show every file as old as its copy: nothing is set.
        FileTimeCase{"ListToTheMinute", false, true, {{"MFMT", {213}}}, {}}),
    [](const testing::TestParamInfo<FileTimeCase>& info) { return std::string(info.param.id); });

}  // namespace
