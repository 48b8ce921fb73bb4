// The program killed half-way through the upload of a large file, then run again: the server
// receives only the rest, counted by its own transfer log (vsftpd), and ends byte-exact.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "platform/TemporaryName.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSize = 64 << 20;

// The size of our temporary copy in a server folder on disk, 0 when there is none.
std::uint64_t TemporaryCopySize(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (IsTemporaryName(entry.path().filename().string())) return entry.file_size(error);
    return 0;
}

// The byte counts of the uploads vsftpd logged, in order.
std::vector<std::uint64_t> LoggedUploads(const std::string& log)
{
    std::vector<std::uint64_t> counts;
    std::ifstream in(log);
    const std::regex upload(R"(OK UPLOAD: .*, (\d+) bytes)");
    for (std::string line; std::getline(in, line);) {
        std::smatch found;
        if (std::regex_search(line, found, upload)) counts.push_back(std::stoull(found[1]));
    }
    return counts;
}

TEST(ResumeAfterKillTest, TheNextBackupSendsOnlyTheRest)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Vsftpd);
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir logs;
    const std::string log = logs / "vsftpd.log";
    FtpServerFixture server(FtpServerFixture::Kind::Vsftpd, 0, FtpServerFixture::Names::AsSent,
                            "xferlog_enable=YES\nvsftpd_log_file=" + log + "\n");
    TempDir home;
    TempDir local;
    std::string content(kSize, '\0');
    for (std::uint64_t i = 0; i < kSize; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(local / "video.bin", content);
    // 16 MiB/s: the upload takes four seconds, long enough to be killed at half.
    WriteFile(home / "config/Marovinde.INI",
              ProfileText(server, server.Password(), local.Path(), server.ServerPath("backup")) +
                  "[SpeedLimit]\nUp=16384\n");

    {
        ProgramRun run({"--backup"}, NoDisplayEnvironment(home));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (TemporaryCopySize(server.DiskPath("backup")) < kSize / 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run.Signal(SIGKILL);
        EXPECT_EQ(run.Finish().signal, SIGKILL);
    }
    // The server still writes what the killed run's socket had carried; what it holds is
    // read once it has taken all of that.
    std::uint64_t there = TemporaryCopySize(server.DiskPath("backup"));
    for (int still = 0; still < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint64_t now = TemporaryCopySize(server.DiskPath("backup"));
        still = now == there ? still + 1 : 0;
        there = now;
    }
    ASSERT_GE(there, kSize / 2);
    ASSERT_LT(there, kSize);

    ProgramRun again({"--backup"}, NoDisplayEnvironment(home));
    const ProgramRun::Result result = again.Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(server.ReadFile("backup/video.bin") == content);
    EXPECT_EQ(TemporaryCopySize(server.DiskPath("backup")), 0u);
    const std::vector<std::uint64_t> uploads = LoggedUploads(log);
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back(), kSize - there);
    std::printf("resume figure (killed upload, vsftpd's log): %llu of %llu bytes sent by the second run (%.3f)\n",
                static_cast<unsigned long long>(uploads.back()), static_cast<unsigned long long>(kSize),
                static_cast<double>(uploads.back()) / static_cast<double>(kSize));
}

}  // namespace
