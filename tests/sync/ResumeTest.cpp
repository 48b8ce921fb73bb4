// Resumed transfers in whole runs against real servers: a large upload or download broken
// part-way is continued by the next run, which sends only the rest and ends byte-exact; a
// source changed since, or a copy left too long, is sent whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "BackupFixture.h"
#include "ftp/InternetException.h"
#include "platform/TemporaryName.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 16 << 20;

std::string Content(std::uint64_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u + seed;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// The temporary copies of ours in a folder on disk, by name and size.
std::vector<std::pair<std::string, std::uint64_t>> TemporaryCopies(const std::string& folder)
{
    std::vector<std::pair<std::string, std::uint64_t>> copies;
    for (const auto& entry : fs::directory_iterator(folder))
        if (IsTemporaryName(entry.path().filename().string()))
            copies.emplace_back(entry.path().filename().string(), entry.file_size());
    return copies;
}

class ResumeTest : public BackupRunTest {
protected:
    // The connection is lost once the file bar has passed half of the file: the run stops
    // with its box, as it does when a server goes away.
    void BreakAtHalf()
    {
        auto broken = std::make_shared<bool>(false);
        harness.view.PressWhen(
            [this, broken] {
                const std::int64_t range = harness.view.BarRange(ids::kFileBar);
                if (*broken || range == 0 || harness.view.BarPos(ids::kFileBar) < range / 2) return false;
                *broken = true;
                throw CInternetException("接続が切れました", false);
            },
            ids::kCancel);
    }
    std::int64_t SentThisPair() const { return harness.dialog.m_nTransferredBytes; }
    std::string ServerFolder() { return Server().DiskPath("backup"); }
};

TEST_P(ResumeTest, ABrokenUploadIsContinuedAndOnlyTheRestIsSent)
{
    const std::string content = Content(kSize, 1);
    WriteFile(local / "video.bin", content);
    BreakAtHalf();
    Backup();
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const auto left = TemporaryCopies(ServerFolder());
    ASSERT_EQ(left.size(), 1u);
    // What the server holds lags what the bar shows by what the sockets still carried when
    // the connection went (megabytes on loopback when the server is slow to read): any part
    // of the file is a copy to continue.
    const std::uint64_t there = left[0].second;
    EXPECT_GT(there, 0u);
    EXPECT_LT(there, kSize);

    const std::vector<std::string> log = Backup();
    EXPECT_EQ(harness.view.Infos().size(), 1u) << harness.view.Infos().back();
    EXPECT_TRUE(Server().ReadFile("backup/video.bin") == content);  // no diff of 16 MiB on failure
    // proftpd as shipped takes no REST for STOR (AllowStoreRestart off): the file goes whole.
    const bool restartsStores = Server().GetKind() != FtpServerFixture::Kind::ProFtpd;
    EXPECT_EQ(SentThisPair(), static_cast<std::int64_t>(restartsStores ? kSize - there : kSize));
    EXPECT_TRUE(TemporaryCopies(ServerFolder()).empty());
    std::printf("resume figure (upload, %s): %.3f of the file sent by the second run\n",
                FtpServerKindName({std::get<0>(GetParam()), 0}).c_str(),
                static_cast<double>(SentThisPair()) / static_cast<double>(kSize));
}

// A source changed since is another file: sent whole, and its old copy goes like any leftover.
TEST_P(ResumeTest, AChangedSourceIsSentWholeAndItsOldCopyGoes)
{
    WriteFile(local / "video.bin", Content(kSize, 1));
    BreakAtHalf();
    Backup();
    ASSERT_EQ(TemporaryCopies(ServerFolder()).size(), 1u);
    const std::string edited = Content(kSize, 2);
    WriteFile(local / "video.bin", edited);

    Backup();
    EXPECT_TRUE(Server().ReadFile("backup/video.bin") == edited);
    EXPECT_EQ(SentThisPair(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(TemporaryCopies(ServerFolder()).empty());
}

TEST_P(ResumeTest, ACopyLeftMoreThanAWeekAgoIsNotContinued)
{
    const std::string content = Content(kSize, 1);
    WriteFile(local / "video.bin", content);
    BreakAtHalf();
    Backup();
    const auto left = TemporaryCopies(ServerFolder());
    ASSERT_EQ(left.size(), 1u);
    Server().SetModified("backup/" + left[0].first, std::time(nullptr) - 8 * 24 * 3600);

    Backup();
    EXPECT_TRUE(Server().ReadFile("backup/video.bin") == content);  // no diff of 16 MiB on failure
    EXPECT_EQ(SentThisPair(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(TemporaryCopies(ServerFolder()).empty());
}

TEST_P(ResumeTest, ABrokenDownloadIsContinuedAndOnlyTheRestIsFetched)
{
    const std::string content = Content(kSize, 3);
    Server().PutFile("backup/video.bin", content);
    harness.EnterPair(0, local.Path(), Server().ServerPath("backup"));
    BreakAtHalf();
    harness.dialog.OnCommand(ids::kRestore);
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const auto left = TemporaryCopies(local.Path());
    ASSERT_EQ(left.size(), 1u);
    const std::uint64_t there = left[0].second;
    EXPECT_GT(there, kSize / 4);
    EXPECT_FALSE(PathExists(local / "video.bin"));

    harness.dialog.OnCommand(ids::kRestore);
    EXPECT_EQ(harness.view.Infos().size(), 1u) << harness.view.Infos().back();
    EXPECT_TRUE(ReadFile(local / "video.bin") == content);
    EXPECT_EQ(SentThisPair(), static_cast<std::int64_t>(kSize - there));
    EXPECT_TRUE(TemporaryCopies(local.Path()).empty());
    std::printf("resume figure (download, %s): %.3f of the file fetched by the second run\n",
                FtpServerKindName({std::get<0>(GetParam()), 0}).c_str(),
                static_cast<double>(SentThisPair()) / static_cast<double>(kSize));
}

INSTANTIATE_TEST_SUITE_P(Runs, ResumeTest,
                         testing::Combine(testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                                                          FtpServerFixture::Kind::ProFtpd),
                                          testing::Values(kCodeMode)),
                         BackupRunName);

}  // namespace
