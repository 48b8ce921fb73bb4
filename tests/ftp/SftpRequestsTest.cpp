// SFTP's requests in flight against a real OpenSSH server: files read and written in many
// requests at once come out byte for byte at every size around a request's and the window's
// bounds; a folder answered in several replies is listed whole; a rename replaces the old
// copy in one request where the server offers posix-rename; and a refusal among requests in
// flight is reported as the server's words while the connection stays usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "ftp/InternetSession.h"
#include "support/InternetErrors.h"
#include "support/SmallDisk.h"
#include "support/SshServer.h"
#include "support/TempDir.h"

namespace {

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
    return bytes;
}

class SftpRequestsTest : public testing::Test {
protected:
    void Start(const std::string& sftpOptions = {})
    {
        server = std::make_unique<SshServerFixture>(SshLogin::KeyOnly, sftpOptions);
        server->TrustInUserKnownHosts(false);
        session = std::make_unique<CInternetSession>("Marovinde");
        connection = session->GetFtpConnection(server->Address(), server->User(), "", 0, true);
    }
    void SetUp() override
    {
        if (const std::string why = SshServerFixture::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    void Upload(const std::string& path, const std::string& bytes, std::size_t piece)
    {
        std::unique_ptr<CInternetFile> file = connection->OpenFile(path, CFtpConnection::Access::Write);
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            file->Write(bytes.data() + at, std::min(piece, bytes.size() - at));
        file->Close();
    }
    std::string Download(const std::string& path, std::uint64_t offset = 0)
    {
        std::unique_ptr<CInternetFile> file = offset > 0
                                                  ? connection->OpenFileAt(path, CFtpConnection::Access::Read, offset)
                                                  : connection->OpenFile(path, CFtpConnection::Access::Read);
        std::string bytes;
        char buffer[16 * 1024];
        while (const std::size_t got = file->Read(buffer, sizeof buffer)) bytes.append(buffer, got);
        file->Close();
        return bytes;
    }

    std::unique_ptr<SshServerFixture> server;
    std::unique_ptr<CInternetSession> session;
    CFtpConnection* connection = nullptr;
};

struct SizeCase {
    const char* id;
    std::size_t size;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.id; }

TEST_F(SftpRequestsTest, FilesOfEverySizeAroundTheRequestBoundsGoBothWaysByteForByte)
{
    Start();
    constexpr std::size_t kRequest = 64 * 1024;
    constexpr std::size_t kWindow = 64 * kRequest;
    for (const SizeCase c : {SizeCase{"empty", 0}, SizeCase{"one_byte", 1}, SizeCase{"request_less_one", kRequest - 1},
                             SizeCase{"one_request", kRequest}, SizeCase{"request_and_one", kRequest + 1},
                             SizeCase{"beyond_the_window", kWindow + kRequest + 3},
                             // Written past 8 MiB, the writes take turns between two channels.
                             SizeCase{"over_two_channels", 2 * kWindow + 7 * kRequest + 5}}) {
        SCOPED_TRACE(c.id);
        const std::string bytes = Pattern(c.size);
        const std::string path = server->ServerPath(std::string(c.id) + ".bin");
        Upload(path, bytes, 10000);
        EXPECT_EQ(connection->GetFileSize(path), c.size);
        EXPECT_TRUE(ReadFile(path) == bytes) << "the server's copy";
        EXPECT_TRUE(Download(path) == bytes) << "read back";
        if (c.size > 1) EXPECT_TRUE(Download(path, c.size / 2) == bytes.substr(c.size / 2)) << "read from the middle on";
    }
}

TEST_F(SftpRequestsTest, AFolderAnsweredInSeveralRepliesIsListedWhole)
{
    Start();
    MakeDirs(server->ServerPath("many"));
    for (int i = 0; i < 250; ++i) WriteFile(server->ServerPath("many/f" + std::to_string(i)), "x");

    ASSERT_TRUE(connection->SetCurrentDirectory(server->ServerPath("many")));
    EXPECT_EQ(connection->ReadSftpDirectory().size(), 250u);
    EXPECT_FALSE(connection->SetCurrentDirectory(server->ServerPath("many/f1"))) << "a file is no folder";
}

struct RenameCase {
    const char* id;
    const char* sftpOptions;
    const char* target;  // "file.txt" holds "old", "folder" is a folder
    bool renamed;
    bool newNameRefused;  // the caller may make the folder, or remove what holds the name
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.id; }

TEST_F(SftpRequestsTest, ARenameReplacesTheOldCopyInOneRequestWhereTheServerOffersPosixRename)
{
    for (const RenameCase c : {
             // With REMOVE refused, only a rename that replaces by itself can put the new copy
             // in place: the old name is never missing on the server.
             RenameCase{"posix_rename_replaces", "-P remove", "file.txt", true, false},
             // The server then offers no posix-rename: the plain rename replaces nothing.
             RenameCase{"no_posix_rename", "-P posix-rename", "file.txt", false, true},
             RenameCase{"folder_missing", "", "missing/file.txt", false, true},
             // Refused for what is there, not for a file holding the name: nothing to remove.
             RenameCase{"onto_a_folder", "", "folder", false, false},
         }) {
        SCOPED_TRACE(c.id);
        Start(c.sftpOptions);
        WriteFile(server->ServerPath("file.txt"), "old");
        MakeDirs(server->ServerPath("folder/inside"));
        WriteFile(server->ServerPath("file.txt.part"), "new");
        bool newNameRefused = !c.newNameRefused;

        EXPECT_EQ(connection->Rename(server->ServerPath("file.txt.part"), server->ServerPath(c.target), &newNameRefused),
                  c.renamed);

        EXPECT_EQ(newNameRefused, c.newNameRefused);
        EXPECT_EQ(ReadFile(server->ServerPath(c.renamed ? c.target : "file.txt.part")), "new");
        if (std::string(c.target) == "file.txt" && !c.renamed) EXPECT_EQ(ReadFile(server->ServerPath("file.txt")), "old");
    }
}

TEST_F(SftpRequestsTest, AWriteRefusedAmongManyInFlightIsReportedAndTheConnectionGoesOn)
{
    Start("-P write");
    const std::string path = server->ServerPath("big.bin");

    const CInternetException error = Raised([&] { Upload(path, Pattern(5 * 1024 * 1024), 1024 * 1024); });

    EXPECT_TRUE(error.IsConnectionUsable());
    EXPECT_EQ(TextOf(error), path + ": Permission denied");
    EXPECT_TRUE(connection->CreateDirectory(server->ServerPath("after"))) << "the replies still in flight are not mistaken";
    EXPECT_TRUE(std::filesystem::is_directory(server->ServerPath("after")));
    EXPECT_EQ(connection->GetFileSize(path), 0u);
}

TEST_F(SftpRequestsTest, AFullDiskMetWhileTwoChannelsWriteIsOutOfSpaceAndTheConnectionGoesOn)
{
    Start();
    const SmallDisk disk(server->ServerPath("small"), 10 * 1024 * 1024);
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    const std::string path = server->ServerPath("small/big.bin");

    const CInternetException error = Raised([&] { Upload(path, Pattern(12 * 1024 * 1024), 1024 * 1024); });

    EXPECT_TRUE(error.IsOutOfSpace()) << TextOf(error);
    EXPECT_TRUE(error.IsConnectionUsable());
    EXPECT_TRUE(connection->CreateDirectory(server->ServerPath("after"))) << "both channels' replies in flight are let go of";
    EXPECT_TRUE(connection->Remove(path));
    const std::string small = Pattern(9 * 1024 * 1024);
    Upload(path, small, 1024 * 1024);
    EXPECT_TRUE(ReadFile(path) == small) << "the next large file goes over both channels again";
}

TEST_F(SftpRequestsTest, AReadRefusedIsReportedAndTheConnectionGoesOn)
{
    Start("-P read");
    WriteFile(server->ServerPath("big.bin"), Pattern(5 * 1024 * 1024));

    const CInternetException error = Raised([&] { Download(server->ServerPath("big.bin")); });

    EXPECT_TRUE(error.IsConnectionUsable());
    EXPECT_EQ(TextOf(error), server->ServerPath("big.bin") + ": Permission denied");
    EXPECT_EQ(connection->GetFileSize(server->ServerPath("big.bin")), 5u * 1024 * 1024);
    ASSERT_TRUE(connection->SetCurrentDirectory(server->Root()));
    EXPECT_EQ(connection->ReadSftpDirectory().size(), 1u);
}

}  // namespace
