// Downloads end, and never take the local disk's last free space: a server that keeps sending
// a file far past its listed size is given up on, and a download that would reach the disk's
// reserve stops. Either way the pair stops with a box that says why, and the local file that
// was to be replaced stays as it was.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "sync/RestoreFixture.h"

using namespace restore_test;

namespace {

using Session = ScriptedFtpServer::Session;

constexpr std::uint64_t kListedSize = 200000;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(DownloadLimits, AServerThatNeverEndsAFileIsGivenUpOnPastTwiceItsListedSize)
{
    ScriptedFtpServer server;
    server.SetListing("-rw-r--r-- 1 u g 200000 Jan 05  2020 endless.bin\r\n");
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    server.On("RETR", [sent](Session& s, const std::string&) {
        s.Reply(150, "Here it comes.");
        s.OpenData();
        const std::string block(65536, 'x');
        // Endless as far as the client can tell; the cap only keeps a failing test finite.
        while (*sent < 2048 * kMiB && s.SendData(block)) *sent += block.size();
        s.CloseData();
        s.Reply(226, "Sent.");
    });
    TempDir local;
    DialogHarness harness;
    harness.EnterServer(server.Address(), "test", "secret");
    harness.EnterPair(0, local.Path(), "/pair");

    harness.dialog.OnCommand(ids::kRestore);

    EXPECT_EQ(harness.view.Infos(),
              (std::vector<std::string>{"GetFile Error " + local / "endless.bin" + "\n" +
                                        TransferFailureReason(TransferFailure::LongerThanListed)}));
    EXPECT_TRUE(ListingOrder(local.Path()).empty()) << "no partial copy is left";
    // What the server got rid of: the bound, and what the sockets between held.
    EXPECT_LT(sent->load(), 2 * kListedSize + 64 * kMiB + 32 * kMiB);
    const std::vector<std::string> commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ABOR"), commands.end());
}

// A small file system of its own as the local folder (root only; skipped elsewhere).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path) : m_strPath(path)
    {
        MakeDirs(path);
        m_bMounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk()
    {
        if (m_bMounted) umount(m_strPath.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_bMounted; }

private:
    std::string m_strPath;
    bool m_bMounted = false;
};

TEST(DownloadLimits, ADownloadThatWouldFillTheLocalDiskStopsAndKeepsTheOldFile)
{
    ScopedTimeZone zone{"Asia/Tokyo"};
    FtpServerFixture server;
    RestoreBench bench{server};
    const SmallDisk disk(bench.local);
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    server.PutFile("pair/big.bin", EveryByte(3 * kMiB));
    server.PutFile("pair/small.txt", "fits");
    WriteFile(bench.L("big.bin"), "the old copy");
    bench.harness.view.AnswerQuestions({true});  // replace the old copy

    EXPECT_EQ(bench.Restore(), 0);

    EXPECT_EQ(bench.harness.view.Infos(),
              (std::vector<std::string>{"GetFile Error " + bench.L("big.bin") + "\n" +
                                        TransferFailureReason(TransferFailure::LocalDiskFull)}));
    EXPECT_EQ(ReadFile(bench.L("big.bin")), "the old copy");
    const std::vector<std::string> left = ListingOrder(bench.local);
    EXPECT_EQ(std::count(left.begin(), left.end(), "big.bin"), 1);
    for (const std::string& name : left) EXPECT_TRUE(name == "big.bin" || name == "small.txt") << name;
}

}  // namespace
