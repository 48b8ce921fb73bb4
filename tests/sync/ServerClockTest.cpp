// The server's listing clock, learned from the MDTM of a listed file, and listings that
// cannot be read, against the scripted server.
#include <algorithm>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/BackupDlg.h"
#include "ftp/InternetSession.h"
#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"
#include "sync/RemoteEntry.h"
#include "sync/TimeZone.h"

namespace {

using Session = ScriptedFtpServer::Session;

std::string Format(std::time_t time, const char* format)
{
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[64] = "";
    std::strftime(text, sizeof text, format, &fields);
    return text;
}

struct ClockCase {
    const char* id;
    int listingOffsetMinutes;  // the server lists its times this far ahead of UTC
    int mdtmOffsetMinutes;     // and gives MDTM this far ahead (0: UTC, as it should)
    bool mdtmAnswered;
    int expectedErrorMinutes;  // how far the row's time lands from the truth
};

class ServerClockTest : public testing::TestWithParam<ClockCase> {
protected:
    ScopedTimeZone zone{"Asia/Tokyo"};
    ScriptedFtpServer server;
    DialogHarness harness;
};

TEST_P(ServerClockTest, ListedTimesAreReadInTheServersClock)
{
    const ClockCase& c = GetParam();
    // A file written an hour ago, at the start of a minute; its MDTM carries 37 seconds the
    // listing leaves out.
    const std::time_t now = std::time(nullptr);
    const std::time_t written = now - 3600 - now % 60;
    server.SetListing("-rw-r--r-- 1 u g 5 " + Format(written + c.listingOffsetMinutes * 60, "%b %d %H:%M") +
                      " file.txt\r\n");
    const std::string mdtm = Format(written + 37 + c.mdtmOffsetMinutes * 60, "%Y%m%d%H%M%S");
    server.On("MDTM", [&](Session& s, const std::string& name) {
        if (!c.mdtmAnswered) {
            s.Reply(502, "Command not implemented.");
        } else {
            s.Reply(name == "file.txt" ? 213 : 550, name == "file.txt" ? mdtm : "No such file.");
        }
    });
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    CRemoteEntryArray table;
    harness.dialog.m_nRunState = kRunRunning;
    ASSERT_EQ(harness.dialog.ReadRemoteDir(*connection, "/d", table, false), 1);
    // A second listing on the connection asks no MDTM again.
    ASSERT_EQ(harness.dialog.ReadRemoteDir(*connection, "/d", table, false), 1);
    harness.dialog.m_nRunState = kRunIdle;
    ASSERT_EQ(table.GetSize(), 1);
    EXPECT_EQ(table.ElementAt(0).m_time, static_cast<std::int64_t>(written) + 59 + c.expectedErrorMinutes * 60);
    EXPECT_EQ(table.ElementAt(0).m_nTimeSpan, 60);
    int mdtmAsked = 0;
    for (const std::string& command : server.Commands()) mdtmAsked += command.starts_with("MDTM") ? 1 : 0;
    EXPECT_EQ(mdtmAsked, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerClockTest,
    testing::Values(ClockCase{"GmtListing", 0, 0, true, 0}, ClockCase{"TokyoListing", 9 * 60, 0, true, 0},
                    ClockCase{"QuarterHourZone", 5 * 60 + 45, 0, true, 0},
                    ClockCase{"BehindUtc", -5 * 60, 0, true, 0},
                    // A server ahead by some minutes still lands on its zone's quarter hour.
                    ClockCase{"SevenMinutesOfSkewRoundDown", 9 * 60 + 7, 0, true, 7},
                    // Without MDTM, a listing is read in local time (here Tokyo): a GMT
                    // listing then lands nine hours early, as it always did.
                    ClockCase{"NoMdtmReadsLocalTime", 0, 0, false, -9 * 60},
                    ClockCase{"NoMdtmLocalListingIsRight", 9 * 60, 0, false, 0},
                    // An MDTM in the server's local time instead of UTC lies in the future
                    // for a recent file: it is not believed, and local time is used.
                    ClockCase{"MdtmInLocalTimeIsNotBelieved", 9 * 60, 9 * 60, true, 0}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.id); });

// A backup learns whether MDTM gives UTC from a file of its own: a server that gives its
// local time (+9:00) in both the listing and MDTM, every listed file older than nine hours,
// looks exactly like a GMT server in what it lists.
struct ProbeCase {
    const char* id;
    int serverOffsetHours;  // of both the listing and MDTM
    bool probeStored;       // the folder takes the probe's STOR
    int editMinutes;        // the local file's time after the server copy's upload
    bool copied;
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.id; }

class ClockProbeTest : public testing::TestWithParam<ProbeCase> {
protected:
    ScopedTimeZone zone{"Asia/Tokyo"};
    ScriptedFtpServer server;
    TempDir local;
};

std::vector<std::string> ProbeCommands(const std::vector<std::string>& commands)
{
    std::vector<std::string> probe;
    for (const std::string& command : MaskTemporaryTokens(commands))
        if (command.find(".clock.~marovinde-") != std::string::npos) probe.push_back(command);
    return probe;
}

// A scripted server with a clock of its own: it lists its files (MLSD where offered, LIST
// and MDTM) in a zone ahead of UTC, and its clock runs clockError seconds ahead of ours
// beyond that, so the probe it is given to store reads back that far ahead.
struct ClockedServer {
    struct File {
        std::string name;
        std::time_t utc;
    };
    ScriptedFtpServer server;
    std::vector<File> files;
    int mlsdZoneHours = 0;  // of MLSD and MLST
    int listZoneHours = 0;  // of LIST
    int mdtmZoneHours = 0;  // of MDTM
    std::time_t clockError = 0;
    bool offersMlsd = true;

    // The time the server gives a name: a listed file's, else (the probe) the moment.
    std::time_t TimeOf(const std::string& name, int zoneHours) const
    {
        for (const File& file : files)
            if (file.name == name) return file.utc + zoneHours * 3600;
        return std::time(nullptr) + clockError + zoneHours * 3600;
    }

    void Start()
    {
        server.On("FEAT", [this](Session& s, const std::string&) {
            s.Send(offersMlsd ? "211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n211 End\r\n"
                              : "211-Features:\r\n MDTM\r\n211 End\r\n");
        });
        server.On("MLSD", [this](Session& s, const std::string&) {
            std::string listing;
            for (const File& file : files)
                listing += "type=file;size=5;modify=" + Format(TimeOf(file.name, mlsdZoneHours), "%Y%m%d%H%M%S") +
                           "; " + file.name + "\r\n";
            s.SendListing(listing);
        });
        server.On("MLST", [this](Session& s, const std::string& name) {
            s.Send("250-Listing " + name + "\r\n type=file;size=0;modify=" +
                   Format(TimeOf(name, mlsdZoneHours), "%Y%m%d%H%M%S") + "; " + name + "\r\n250 End\r\n");
        });
        server.On("LIST", [this](Session& s, const std::string&) {
            std::string listing;
            for (const File& file : files)
                listing += "-rw-r--r-- 1 u g 5 " + Format(TimeOf(file.name, listZoneHours), "%b %d %H:%M") + " " +
                           file.name + "\r\n";
            s.SendListing(listing);
        });
        server.On("MDTM", [this](Session& s, const std::string& name) {
            s.Reply(213, Format(TimeOf(name, mdtmZoneHours), "%Y%m%d%H%M%S"));
        });
        for (const File& file : files) server.SetFile("//" + file.name, "abcde");
    }

    std::vector<std::string> Listings() const
    {
        std::vector<std::string> listings;
        for (const std::string& command : server.Commands())
            if (command.starts_with("MLSD") || command.starts_with("LIST")) listings.push_back(command);
        return listings;
    }
};

// MLSD is judged by the probe's own file: a server whose MLSD gives its local time (Tokyo)
// is listed with LIST; one whose listing holds a file dated years ahead (a camera's wrong
// clock) is still read as UTC, and that file changes nothing of how the others are read.
struct MlsdJudgementCase {
    const char* id;
    int mlsdZoneHours;
    bool futureFileListed;
    std::vector<std::string> listings;
};

void PrintTo(const MlsdJudgementCase& c, std::ostream* out) { *out << c.id; }

class MlsdJudgementTest : public testing::TestWithParam<MlsdJudgementCase> {};

TEST_P(MlsdJudgementTest, ByTheProbesOwnListedTime)
{
    const MlsdJudgementCase& c = GetParam();
    ScopedTimeZone zone{"America/New_York"};
    const std::time_t now = std::time(nullptr);
    const std::time_t uploaded = now - 3600 - now % 60;
    ClockedServer clocked;
    clocked.mlsdZoneHours = clocked.listZoneHours = clocked.mdtmZoneHours = c.mlsdZoneHours;
    clocked.files = {{"file.txt", uploaded}};
    if (c.futureFileListed) clocked.files.push_back({"camera.jpg", AtOffset(2030, 6, 1, 12, 0, 0, 0)});
    clocked.Start();
    TempDir local;
    WriteFile(local / "file.txt", "abcde");
    WriteFile(local / "camera.jpg", "abcde");
    // An edit of the same size made half an hour after the upload.
    SetFileTime(local / "file.txt", static_cast<long long>(uploaded) + 1800);
    SetFileTime(local / "camera.jpg", static_cast<long long>(AtOffset(2030, 6, 1, 12, 0, 0, 0)));
    DialogHarness harness;
    harness.EnterServer(clocked.server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Copy //file.txt"), log.end());
    // Read through MLSD, the file dated ahead is skipped as unchanged; LIST shows it without
    // its year, as a time of day, which cannot say it is not this year's.
    if (c.futureFileListed && c.listings.size() == 1) {
        EXPECT_NE(std::find(log.begin(), log.end(), "Skip //camera.jpg"), log.end());
    }
    EXPECT_EQ(clocked.Listings(), c.listings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MlsdJudgementTest,
    testing::Values(MlsdJudgementCase{"UtcServerWithAFileDatedAhead", 0, true, {"MLSD"}},
                    MlsdJudgementCase{"UtcServer", 0, false, {"MLSD"}},
                    MlsdJudgementCase{"LocalTimeServer", 9, false, {"MLSD", "LIST -a"}},
                    MlsdJudgementCase{"LocalTimeServerWithAFileDatedAhead", 9, true, {"MLSD", "LIST -a"}}),
    [](const testing::TestParamInfo<MlsdJudgementCase>& info) { return std::string(info.param.id); });

// What a backup learned of the server's clocks is kept in the profile, and a restore, which
// cannot probe, reads the server's times by it: against a server whose LIST and MDTM give its
// local time (Tokyo), the restored file gets the server copy's own time and a second restore
// asks nothing. A file dated ahead, listed as the most recent, does not mislead it.
TEST(ServerClock, ARestoreReadsTheServersTimesAsTheLastBackupLearnedThem)
{
    ScopedTimeZone zone{"Europe/Berlin"};
    const std::time_t now = std::time(nullptr);
    const std::time_t uploaded = now - 12 * 3600 - now % 60;
    ClockedServer clocked;
    clocked.offersMlsd = false;
    clocked.listZoneHours = clocked.mdtmZoneHours = 9;
    // Listed as a time of day half an hour ago, the most recent of the two.
    clocked.files = {{"file.txt", uploaded}, {"ahead.txt", now - 1800 + 3 * 365 * 86400}};
    clocked.Start();
    TempDir local;
    WriteFile(local / "file.txt", "abcde");
    SetFileTime(local / "file.txt", static_cast<long long>(uploaded) - 600);
    WriteFile(local / "ahead.txt", "abcde");
    SetFileTime(local / "ahead.txt", static_cast<long long>(clocked.files[1].utc));
    DialogHarness harness;
    harness.EnterServer(clocked.server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");
    harness.dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::string profile = ReadFile(harness.dialog.ProfilePath());
    EXPECT_NE(profile.find("[ServerClock]"), std::string::npos) << profile;
    EXPECT_NE(profile.find("MdtmOffset=32400"), std::string::npos) << profile;

    TempDir restored;
    harness.EnterPair(0, restored.Path(), "/top");
    harness.dialog.OnCommand(ids::kRestore);
    harness.dialog.OnCommand(ids::kRestore);
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_TRUE(harness.view.Questions().empty()) << harness.view.Questions().front();
    // The listed minute's last second: LIST gives no more.
    EXPECT_EQ(FileTime(restored / "file.txt"), static_cast<long long>(uploaded) + 59);
    // The backup's probe alone: STOR, MDTM, DELE.
    EXPECT_EQ(ProbeCommands(clocked.server.Commands()).size(), 3u);
}

// A server whose clock runs two minutes ahead stamps an upload two minutes late: a same-size
// edit made a minute after the upload is still sent, on MLSD and on LIST alike.
struct ClockErrorCase {
    const char* id;
    bool mlsd;
};

class ClockErrorTest : public testing::TestWithParam<ClockErrorCase> {};

TEST_P(ClockErrorTest, AServerClockAheadNeverMakesALaterEditLookOlder)
{
    ScopedTimeZone zone{"Asia/Tokyo"};
    const std::time_t now = std::time(nullptr);
    const std::time_t uploaded = now - 3600 - now % 60;
    ClockedServer clocked;
    clocked.offersMlsd = GetParam().mlsd;
    clocked.clockError = 120;
    clocked.files = {{"file.txt", uploaded + 120}};
    clocked.Start();
    TempDir local;
    WriteFile(local / "file.txt", "abcde");
    SetFileTime(local / "file.txt", static_cast<long long>(uploaded) + 61);
    DialogHarness harness;
    harness.EnterServer(clocked.server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Copy //file.txt"), log.end());
    // Kept for later runs, to the probe's second or so.
    const std::string profile = ReadFile(harness.dialog.ProfilePath());
    const std::size_t key = profile.find("ClockError=");
    ASSERT_NE(key, std::string::npos) << profile;
    EXPECT_NEAR(std::stoi(profile.substr(key + 11)), 120, 2) << profile;
}

INSTANTIATE_TEST_SUITE_P(Servers, ClockErrorTest, testing::Values(ClockErrorCase{"Mlsd", true}, ClockErrorCase{"List", false}),
                         [](const testing::TestParamInfo<ClockErrorCase>& info) { return std::string(info.param.id); });

TEST_P(ClockProbeTest, ABackupComparesInTheServersTrueClock)
{
    const ProbeCase& c = GetParam();
    const std::int64_t offset = c.serverOffsetHours * 3600;
    const std::time_t now = std::time(nullptr);
    const std::time_t uploaded = now - 12 * 3600 - now % 60;
    server.SetListing("-rw-r--r-- 1 u g 5 " + Format(uploaded + offset, "%b %d %H:%M") + " file.txt\r\n");
    server.On("MDTM", [&](Session& s, const std::string& name) {
        // The server's clock: the listed file's time, else the moment (a file stored now).
        const std::time_t at = name == "file.txt" ? uploaded : std::time(nullptr);
        s.Reply(213, Format(at + offset, "%Y%m%d%H%M%S"));
    });
    if (!c.probeStored)
        server.On("STOR", [](Session& s, const std::string&) { s.Reply(553, "Could not create file."); });
    WriteFile(local / "file.txt", "abcde");
    SetFileTime(local / "file.txt", static_cast<long long>(uploaded) + c.editMinutes * 60);
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), (c.copied ? "Copy " : "Skip ") + std::string("//file.txt")), log.end());
    // Once, between the listing and the first comparison; the name of an upload's temporary
    // copy, which the next backup removes should the run be killed, and removed at once.
    const std::vector<std::string> commands = server.Commands();
    const std::vector<std::string> probe = ProbeCommands(commands);
    if (c.probeStored) {
        ASSERT_EQ(probe, (std::vector<std::string>{"STOR .clock.~marovinde-*", "MDTM .clock.~marovinde-*",
                                                   "DELE .clock.~marovinde-*"}));
        const auto stored = std::find_if(commands.begin(), commands.end(),
                                         [](const std::string& line) { return line.starts_with("STOR .clock"); });
        // The same name each time (the MDTM may carry the next data connection's EPSV).
        const auto after = [&](const std::string& verb) {
            return *std::find_if(stored, commands.end(),
                                 [&](const std::string& line) { return line.starts_with(verb + " .clock"); });
        };
        EXPECT_EQ(*stored, "STOR " + after("MDTM").substr(5));
        EXPECT_EQ(*stored, "STOR " + after("DELE").substr(5));
    } else {
        EXPECT_EQ(probe, (std::vector<std::string>{"STOR .clock.~marovinde-*"}));
    }
    const auto firstList = std::find(commands.begin(), commands.end(), "LIST -a");
    const auto firstProbe = std::find_if(commands.begin(), commands.end(),
                                         [](const std::string& line) { return line.find(".clock.") != std::string::npos; });
    const auto firstUpload = std::find_if(commands.begin(), commands.end(),
                                          [](const std::string& line) { return line.starts_with("STOR //"); });
    EXPECT_LT(firstList, firstProbe);
    EXPECT_LT(firstProbe, firstUpload);
    EXPECT_EQ(firstUpload != commands.end(), c.copied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockProbeTest,
    testing::Values(ProbeCase{"LocalTimeServerEditAfterUploadIsCopied", 9, true, 120, true},
                    ProbeCase{"LocalTimeServerUnchangedIsSkipped", 9, true, -1, false},
                    ProbeCase{"GmtServerUnchangedIsSkipped", 0, true, -1, false},
                    ProbeCase{"GmtServerEditAfterUploadIsCopied", 0, true, 120, true},
                    // A folder that takes no probe: MDTM is taken for UTC, as before, and
                    // the edit made within nine hours of the upload looks older.
                    ProbeCase{"ProbeRefusedKeepsMdtmAsUtc", 9, false, 120, false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.id); });

// A restore changes nothing on the server, and a dry run sends nothing that would: neither
// stores a probe, and each reads MDTM as UTC.
TEST(ClockProbe, NeitherARestoreNorADryRunStoresAProbe)
{
    ScopedTimeZone zone{"Asia/Tokyo"};
    const std::time_t now = std::time(nullptr);
    const std::time_t uploaded = now - 12 * 3600 - now % 60;
    ScriptedFtpServer server;
    server.SetListing("-rw-r--r-- 1 u g 5 " + Format(uploaded, "%b %d %H:%M") + " file.txt\r\n");
    server.SetFile("//file.txt", "abcde");
    server.On("MDTM", [&](Session& s, const std::string&) { s.Reply(213, Format(uploaded, "%Y%m%d%H%M%S")); });
    TempDir local;
    WriteFile(local / "file.txt", "abcde");
    SetFileTime(local / "file.txt", static_cast<long long>(uploaded) + 120 * 60);
    {
        DialogHarness dryRun(nullptr, true);
        dryRun.EnterServer(server.Address(), "test", "secret");
        dryRun.EnterPair(0, local.Path(), "/top");
        dryRun.dialog.OnCommand(ids::kOk);
        EXPECT_TRUE(dryRun.view.Infos().empty());
    }
    {
        DialogHarness restore;
        restore.EnterServer(server.Address(), "test", "secret");
        restore.EnterPair(0, local.Path(), "/top");
        restore.view.AnswerQuestions({false});
        restore.dialog.OnCommand(ids::kRestore);
        EXPECT_TRUE(restore.view.Infos().empty());
    }
    const std::vector<std::string> commands = server.Commands();
    EXPECT_TRUE(ProbeCommands(commands).empty());
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& line) { return line.starts_with("MDTM file.txt"); }),
              2);
}

// A server that lists no date: the restored file keeps the time of its download instead of
// a made-up one, and a backup copies the file again rather than trust an unknown time.
TEST(ServerClock, AnUndatedListingStampsNothingAndCoversNothing)
{
    ScriptedFtpServer server;
    server.SetListing("-rw-r--r-- 1 owner group 5 undated.txt\r\n");
    server.SetFile("//undated.txt", "12345");
    TempDir local;
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    DialogHarness harness;
    harness.dialog.m_nRunState = kRunRunning;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(harness.dialog.RestoreFolder(0, connection, "/", local.Path()), 1);
    ASSERT_EQ(ReadFile(local / "undated.txt"), "12345");
    EXPECT_GE(FileTime(local / "undated.txt"), static_cast<long long>(before));
    EXPECT_TRUE(harness.view.Questions().empty());

    CRemoteEntryArray table;
    ASSERT_EQ(harness.dialog.ReadRemoteDir(*connection, "/", table, false), 1);
    harness.dialog.m_nRunState = kRunIdle;
    ASSERT_EQ(table.GetSize(), 1);
    EXPECT_FALSE(ServerTimeCovers(table.ElementAt(0), 0));
}

// A listing line that is neither an entry nor a known non-entry stops the walk in that
// folder with one box naming the folder and the line (in UTF-8, whether the server sent
// code page 932, UTF-8 or bytes of neither): nothing there is removed or copied.
struct UnreadableCase {
    const char* id;
    std::string line;
    std::string shown;
};

class UnreadableListing : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableListing, StopsTheBackupOfItsFolderWithABox)
{
    ScriptedFtpServer server;
    server.SetListing("total 2\r\n-rw-r--r-- 1 u g 5 Jan  5  2020 kept.txt\r\n" + GetParam().line + "\r\n");
    TempDir local;
    WriteFile(local / "new.txt", "n");
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/top");
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"List Error /\n" + GetParam().shown}));
    for (const std::string& command : server.Commands())
        EXPECT_FALSE(command.starts_with("STOR") || command.starts_with("DELE") || command.starts_with("RMD"))
            << command;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnreadableListing,
    testing::Values(UnreadableCase{"Cp932", "-rw-r--r-- 1 u g 5 Jan  5 25:00 \x83\x5c\x95\x5c.txt",
                                   "-rw-r--r-- 1 u g 5 Jan  5 25:00 ソ表.txt"},
                    UnreadableCase{"Utf8", "-rw-r--r-- 1 u g 5 M\xC3\xA4r  5 25:00 x", "-rw-r--r-- 1 u g 5 Mär  5 25:00 x"},
                    UnreadableCase{"Neither", "-rw-r--r-- 1 u g 5 Jan  5 25:00 \x85\x40\xFF",
                                   "-rw-r--r-- 1 u g 5 Jan  5 25:00 \\x85@\\xFF"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.id); });

}  // namespace
