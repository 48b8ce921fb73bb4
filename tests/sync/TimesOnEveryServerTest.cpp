// Backups and restores through the dialog against real servers that keep times in every way
// they are met (UTC, their local time, with and without MLSD), with the program in three
// zones: a file from the summer (across a change of daylight saving), one from 31 December
// while the clock says 2 January, and a server copy dated years ahead. Each run prints one
// row of the zone-by-server table ("TIMES ..."), which scripts/time_matrix.sh collects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "sync/TimeZone.h"

namespace {

using Kind = FtpServerFixture::Kind;
using Times = FtpServerFixture::Times;

struct ServerSetup {
    const char* id;
    Kind kind;
    Times times;
};

const ServerSetup kSetups[] = {
    {"vsftpd", Kind::Vsftpd, Times::Gmt},
    {"vsftpd_localtime", Kind::Vsftpd, Times::TokyoLocalTime},
    {"pureftpd", Kind::PureFtpd, Times::Gmt},
    {"proftpd", Kind::ProFtpd, Times::Gmt},
    {"pyftpdlib_mlsd", Kind::Pyftpdlib, Times::Gmt},
    {"pyftpdlib_list_localtime", Kind::Pyftpdlib, Times::BerlinLocalTimeWithoutMlsd},
};

const char* const kZones[] = {"Asia/Tokyo", "Europe/Berlin", "America/New_York"};

struct MatrixCase {
    ServerSetup setup;
    const char* zone;
};

std::string CaseName(const testing::TestParamInfo<MatrixCase>& info)
{
    std::string zone = info.param.zone;
    zone = zone.substr(zone.find('/') + 1);
    return std::string(info.param.setup.id) + "_" + zone;
}

std::vector<MatrixCase> AllCases()
{
    std::vector<MatrixCase> cases;
    for (const ServerSetup& setup : kSetups)
        for (const char* zone : kZones) cases.push_back({setup, zone});
    return cases;
}

// Seconds of a local calendar moment in the zone the test runs in.
std::int64_t LocalMoment(int year, int month, int day, int hour, int minute)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

int CopiesIn(const std::vector<std::string>& log)
{
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("Copy "); }));
}

class TimesOnEveryServerTest : public testing::TestWithParam<MatrixCase> {};

TEST_P(TimesOnEveryServerTest, BackupsAndRestoresAgreeWithTheFilesOwnTimes)
{
    const MatrixCase& c = GetParam();
    const std::string why = FtpServerFixture::Unavailable(c.setup.kind);
    if (!why.empty()) GTEST_SKIP() << why;
    ScopedTimeZone zone{c.zone};
    FtpServerFixture server(c.setup.kind, c.setup.times);
    const std::time_t now = std::time(nullptr);
    // The files and their own times: ten days old, from the summer, from the last evening of
    // the year before (in the zone of the program), and one whose server copy is stamped 2030.
    const std::map<std::string, std::int64_t> own = {
        {"old.txt", now - 10 * 86400},
        {"summer.txt", AtOffset(2026, 7, 15, 12, 0, 0, 0)},
        {"newyear.txt", LocalMoment(2026, 12, 31, 23, 30)},
        {"camera.jpg", now - 10 * 86400},
    };
    TempDir local;
    for (const auto& [name, time] : own) {
        WriteFile(local / name, name + " content");
        SetFileTime(local / name, time);
    }
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), server.ServerPath("times"));
    const auto run = [&](int command) {
        harness.view.ClearRecords();
        harness.view.SetText(ids::kLog, "");
        harness.dialog.OnCommand(command);
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        return harness.view.LogLines();
    };

    const std::int64_t uploadBegun = std::time(nullptr);
    ASSERT_EQ(CopiesIn(run(ids::kOk)), 4);
    const std::int64_t uploadEnded = std::time(nullptr);
    const std::string serverFolder = server.Root() + "/times/";
    // A server copy stamped years ahead: a camera with a wrong clock. On a server that does
    // not keep the times it is given, the copy from 31 December is one uploaded that night.
    SetFileTime(serverFolder + "camera.jpg", AtOffset(2030, 6, 1, 12, 0, 0, 0));
    const bool timesKept = FileTime(serverFolder + "old.txt") == own.at("old.txt");
    if (!timesKept) SetFileTime(serverFolder + "newyear.txt", own.at("newyear.txt") + 300);

    // A LIST that shows a time ahead without its year (pyftpdlib) reads it as this year's:
    // that copy looks older than the file and is sent once more.
    const bool futureShownWithoutYear = c.setup.times == Times::BerlinLocalTimeWithoutMlsd;
    const int secondBackupCopies = CopiesIn(run(ids::kOk));
    EXPECT_EQ(secondBackupCopies, futureShownWithoutYear ? 1 : 0);

    // A same-size edit, made now. Not in the last second of a minute: a listing to the minute
    // stands for that second, which is what a restore stamps a file with, and a file carrying
    // it is taken for the restored copy.
    while (std::time(nullptr) % 60 == 59) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteFile(local / "old.txt", "OLD.TXT CONTENT");
    // A dry run first, on a profile of its own holding what the backups learned: it cannot
    // probe, and must say exactly what the backup then does.
    DialogHarness dryRun(nullptr, true);
    std::filesystem::copy_file(harness.dialog.ProfilePath(), dryRun.dialog.ProfilePath(),
                               std::filesystem::copy_options::overwrite_existing);
    dryRun.EnterServer(server.Address(), server.User(), server.Password());
    dryRun.EnterPair(0, local.Path(), server.ServerPath("times"));
    dryRun.dialog.OnCommand(ids::kOk);
    EXPECT_TRUE(dryRun.view.Infos().empty()) << dryRun.view.Infos().front();
    const std::vector<std::string> editLog = run(ids::kOk);
    const bool dryRunSaidTheSame = dryRun.view.LogLines() == editLog;
    EXPECT_TRUE(dryRunSaidTheSame);
    const bool editSent =
        std::find(editLog.begin(), editLog.end(), "Copy " + server.ServerPath("times") + "/old.txt") != editLog.end();
    EXPECT_TRUE(editSent);
    const std::int64_t editUploaded = std::time(nullptr);

    TempDir restored;
    harness.EnterPair(0, restored.Path(), server.ServerPath("times"));
    EXPECT_EQ(CopiesIn(run(ids::kRestore)), 4);
    // How far each restored file's time lies from its own where the server keeps the times
    // set (not at all), else from the upload's moment (within the listed minute; 31
    // December's from the stamp of that night).
    std::int64_t worstOffset = 0;
    for (const auto& [name, time] : own) {
        if (name == "camera.jpg") continue;  // its server copy's time is not the file's
        const std::int64_t restoredTime = FileTime(restored / name);
        std::int64_t offset = 0;
        if (timesKept) {
            offset = restoredTime - (name == "old.txt" ? FileTime(local / "old.txt") : time);
            EXPECT_EQ(offset, 0) << name;
        } else if (name == "newyear.txt") {
            offset = restoredTime - (time + 300);
            EXPECT_EQ(offset, 59) << name;
        } else {
            const std::int64_t begun = name == "old.txt" ? FileTime(local / "old.txt") : uploadBegun;
            const std::int64_t ended = name == "old.txt" ? editUploaded : uploadEnded;
            offset = restoredTime - begun;
            EXPECT_GE(restoredTime, begun - begun % 60) << name;
            EXPECT_LE(restoredTime, ended - ended % 60 + 59) << name;
        }
        if (std::llabs(offset) > std::llabs(worstOffset)) worstOffset = offset;
    }
    const std::vector<std::string> secondRestore = run(ids::kRestore);
    const std::size_t secondRestoreQuestions = harness.view.Questions().size();
    EXPECT_EQ(secondRestoreQuestions, 0u);
    EXPECT_EQ(CopiesIn(secondRestore), 0);

    const int restoredCopyBackups = CopiesIn(run(ids::kOk));
    EXPECT_EQ(restoredCopyBackups, 0);

    char row[320];
    std::snprintf(row, sizeof row,
                  "TIMES %-25s %-17s second_backup=%d edit_sent=%-3s dry_run_same=%-3s restored_minus_%s=%+llds "
                  "second_restore_questions=%zu backup_of_restored=%d",
                  c.setup.id, c.zone, secondBackupCopies, editSent ? "yes" : "NO", dryRunSaidTheSame ? "yes" : "NO",
                  timesKept ? "own" : "upload", static_cast<long long>(worstOffset), secondRestoreQuestions,
                  restoredCopyBackups);
    std::cout << row << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Matrix, TimesOnEveryServerTest, testing::ValuesIn(AllCases()), CaseName);

// Where the server keeps the times set, a same-size edit is sent even when it falls in the
// second the upload ended, and even when the server's clock runs two minutes ahead and the
// edit comes a minute after the upload.
struct EditCase {
    const char* id;
    Times times;
    int editAfterUpload;  // seconds after the end of the upload
};

class EditAfterUploadTest : public testing::TestWithParam<EditCase> {};

TEST_P(EditAfterUploadTest, IsSentWhereTheServerKeepsTheFilesTime)
{
    ScopedTimeZone zone{"America/New_York"};
    FtpServerFixture server(Kind::Pyftpdlib, GetParam().times);
    TempDir local;
    WriteFile(local / "doc.txt", "version 1");
    SetFileTime(local / "doc.txt", std::time(nullptr) - 3600);
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), server.ServerPath("edit"));
    harness.dialog.OnCommand(ids::kOk);
    const std::int64_t uploadEnded = std::time(nullptr);
    WriteFile(local / "doc.txt", "version 2");
    SetFileTime(local / "doc.txt", uploadEnded + GetParam().editAfterUpload);
    harness.view.SetText(ids::kLog, "");
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    const std::vector<std::string> log = harness.view.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Copy " + server.ServerPath("edit") + "/doc.txt"), log.end());
    EXPECT_EQ(ReadFile(server.Root() + "/edit/doc.txt"), "version 2");
}

INSTANTIATE_TEST_SUITE_P(Cases, EditAfterUploadTest,
                         testing::Values(EditCase{"InTheSecondTheUploadEnded", Times::Gmt, 0},
                                         EditCase{"AMinuteLaterOnAClockTwoMinutesAhead", Times::ClockTwoMinutesAhead, 60}),
                         [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.id); });

// Over four connections each copy keeps its file's time, whichever connection stored it: the
// further connections never list the folder, and what the walk's listing found of the
// server's times is theirs too. A copy with the moment of its upload would take a same-size
// edit made in that second for the file already sent.
class FourConnectionTimesTest : public testing::TestWithParam<ServerSetup> {};

TEST_P(FourConnectionTimesTest, EveryCopyKeepsItsFilesTime)
{
    const std::string why = FtpServerFixture::Unavailable(GetParam().kind);
    if (!why.empty()) GTEST_SKIP() << why;
    FtpServerFixture server(GetParam().kind, GetParam().times);
    TempDir local;
    const std::int64_t anHourAgo = std::time(nullptr) - 3600;
    for (int i = 0; i < 40; ++i) {
        WriteFile(local / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
        SetFileTime(local / ("f" + std::to_string(i) + ".txt"), anHourAgo - i);
    }
    DialogHarness harness(nullptr, false, 4);
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), server.ServerPath("four"));

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(FileTime(server.Root() + "/four/f" + std::to_string(i) + ".txt"), anHourAgo - i) << "f" << i;
}

INSTANTIATE_TEST_SUITE_P(ServersListingExactTimes, FourConnectionTimesTest,
                         testing::Values(ServerSetup{"proftpd", Kind::ProFtpd, Times::Gmt},
                                         ServerSetup{"pyftpdlib_mlsd", Kind::Pyftpdlib, Times::Gmt}),
                         [](const testing::TestParamInfo<ServerSetup>& info) { return std::string(info.param.id); });


// A server whose clock runs two minutes ahead, backed up into an empty folder (nothing listed
// with a time to learn its clock by): the second backup, with nothing changed, sends nothing
// and asks nothing, on one connection and on four, where the further connections may have set
// every time. Taking the listed times for the server's own stamps would move every one of
// them by its clock's error and send all the files again.
class AheadClockSecondBackupTest : public testing::TestWithParam<int> {};

TEST_P(AheadClockSecondBackupTest, SendsNothing)
{
    ScopedTimeZone zone{"Asia/Tokyo"};
    FtpServerFixture server(Kind::Pyftpdlib, Times::ClockTwoMinutesAhead);
    TempDir local;
    const std::int64_t anHourAgo = std::time(nullptr) - 3600;
    for (int i = 0; i < 12; ++i) {
        WriteFile(local / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
        SetFileTime(local / ("f" + std::to_string(i) + ".txt"), anHourAgo - i);
    }
    DialogHarness harness(nullptr, false, GetParam());
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, local.Path(), server.ServerPath("ahead"));
    harness.dialog.OnCommand(ids::kOk);
    ASSERT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();

    harness.view.SetText(ids::kLog, "");
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
    EXPECT_TRUE(harness.view.Questions().empty()) << harness.view.Questions().front();
    for (const std::string& line : harness.view.LogLines()) EXPECT_NE(line.rfind("Copy ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Connections, AheadClockSecondBackupTest, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
