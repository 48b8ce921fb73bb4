// Every client operation against a real server, in passive and in active mode.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/FtpServer.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"

namespace {

using Kind = FtpServerFixture::Kind;

// The seed is fixed, so every run gets the same bytes and a failure can be repeated. Each draw
// keeps only its low eight bits, so zeros, line breaks and bytes above 127 can all turn up.
std::string RandomBytes(std::size_t count)
{
    std::mt19937 random(12345);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Reads until Read returns 0, which ends the content. Close comes after the loop, so an error it
// raises fails the download instead of passing as a short file. If Read raises, the file is let go
// of without Close.
std::string Download(CFtpConnection& connection, const std::string& path)
{
    std::unique_ptr<CInternetFile> file = connection.OpenFile(path, CFtpConnection::Access::Read);
    std::string content;
    char buffer[16384];
    while (std::size_t count = file->Read(buffer, sizeof buffer))
        content.append(buffer, count);
    file->Close();
    return content;
}

// Sends blocks of 16384 bytes and whatever is left as a last, shorter one. Empty content never
// enters the loop, so opening and closing alone must make the empty file.
void Upload(CFtpConnection& connection, const std::string& path, const std::string& content)
{
    std::unique_ptr<CInternetFile> file =
        connection.OpenFile(path, CFtpConnection::Access::Write);
    for (std::size_t pos = 0; pos < content.size(); pos += 16384)
        file->Write(content.data() + pos, std::min<std::size_t>(16384, content.size() - pos));
    file->Close();
}

// FindFile tells whether there is a first entry; FindNextFile steps onto an entry and tells
// whether another follows. So the entry is read after each call even when that call returned
// false: with two entries the answers run true, true, false, and both are kept. Stopping at the
// false would lose the last one.
std::vector<ListedEntry> List(CFtpConnection& connection)
{
    CFtpFileFind finder(connection);
    std::vector<ListedEntry> entries;
    bool more = finder.FindFile();
    while (more) {
        more = finder.FindNextFile();
        ListedEntry entry{finder.GetFileName(), finder.IsDirectory(), finder.GetLength(),
                          finder.GetLastWriteTime()};
        entry.exactTime = finder.IsExactTime();
        entry.yearListed = finder.IsYearListed();
        entries.push_back(entry);
    }
    finder.Close();
    return entries;
}

// The pointer leads into the caller's vector and holds only while that vector lives unchanged. A
// call on a temporary list may therefore only be compared within the same expression, as with
// nullptr. The name must match byte for byte.
const ListedEntry* Find(const std::vector<ListedEntry>& entries, const std::string& name)
{
    for (const ListedEntry& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// Each test runs once per pair of server kind and transfer mode, with a server, a session and a
// logged-in connection of its own, so nothing one test leaves behind reaches the next.
class FtpRealServerTest : public ::testing::TestWithParam<std::tuple<Kind, bool>> {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies may use
    // Fixture() and Connection() without checking for null.
    void SetUp() override
    {
        const std::string why = FtpServerFixture::Unavailable(Server());
        if (!why.empty())
            GTEST_SKIP() << why;
        m_pServer = std::make_unique<FtpServerFixture>(Server());
        m_pConnection = m_session.GetFtpConnection(m_pServer->Address(), m_pServer->User(),
                                                   m_pServer->Password(), 0, Passive());
        // The tests use bare names such as "big.bin", which the server resolves against its
        // current folder; starting in the root makes them match the paths the fixture looks up on
        // disk.
        ASSERT_TRUE(m_pConnection->SetCurrentDirectory(m_pServer->ServerRoot()));
    }

    Kind Server() const { return std::get<0>(GetParam()); }
    bool Passive() const { return std::get<1>(GetParam()); }
    FtpServerFixture& Fixture() { return *m_pServer; }
    CFtpConnection& Connection() { return *m_pConnection; }

private:
    // Declared before the session so that it is destroyed after it: the session goes while its
    // server is still there.
    std::unique_ptr<FtpServerFixture> m_pServer;
    CInternetSession m_session{"Marovinde"};
    CFtpConnection* m_pConnection = nullptr;
};

TEST_P(FtpRealServerTest, DirectoriesAreMadeEnteredAndRemoved)
{
    const std::string sub = Fixture().ServerPath("a b");
    ASSERT_TRUE(Connection().CreateDirectory(sub));
    EXPECT_FALSE(Connection().CreateDirectory(sub)) << "second MKD of the same folder";
    ASSERT_TRUE(Connection().SetCurrentDirectory(sub));
    std::string current;
    ASSERT_TRUE(Connection().GetCurrentDirectory(current));
    EXPECT_EQ(current, sub);
    // A relative name must land in the folder just entered, which the check on disk confirms.
    ASSERT_TRUE(Connection().CreateDirectory("inner"));
    EXPECT_TRUE(Fixture().Exists("a b/inner"));
    EXPECT_FALSE(Connection().RemoveDirectory(sub)) << "not empty";
    EXPECT_TRUE(Connection().RemoveDirectory("inner"));
    // The folder is left before it is removed, so the removal does not depend on how a server
    // treats its own current folder.
    ASSERT_TRUE(Connection().SetCurrentDirectory(Fixture().ServerRoot()));
    EXPECT_TRUE(Connection().RemoveDirectory(sub));
    EXPECT_FALSE(Fixture().Exists("a b"));
    EXPECT_FALSE(Connection().SetCurrentDirectory(sub)) << "gone";
    EXPECT_TRUE(Connection().GetCurrentDirectory(current)) << "a refusal leaves it usable";
}

TEST_P(FtpRealServerTest, FilesGoUpAndComeBackByteForByte)
{
    // Not a multiple of 16384: 61 full blocks make 999424 bytes, and the last write carries the
    // remaining 579.
    const std::string big = RandomBytes(1000003);
    Upload(Connection(), "big.bin", big);
    // The copy on disk is compared before the download, since an error made alike in both
    // directions would cancel out in the round trip.
    EXPECT_EQ(Fixture().ReadFile("big.bin"), big);
    EXPECT_EQ(Download(Connection(), "big.bin"), big);

    Upload(Connection(), "empty", "");
    EXPECT_TRUE(Fixture().Exists("empty"));
    EXPECT_EQ(Download(Connection(), "empty"), "");

    // Put on disk directly, with both CRLF and a lone LF, so that any conversion of line ends on
    // the way down would change the content.
    Fixture().PutFile("crlf.txt", "a\r\nb\n\r\n");
    EXPECT_EQ(Download(Connection(), "crlf.txt"), "a\r\nb\n\r\n") << "binary, never ASCII";
}

TEST_P(FtpRealServerTest, FilesAreRemoved)
{
    Fixture().PutFile("gone.txt", "x");
    EXPECT_TRUE(Connection().Remove("gone.txt"));
    EXPECT_FALSE(Fixture().Exists("gone.txt"));
    // Removing a missing file is reported by false, not by an exception.
    EXPECT_FALSE(Connection().Remove("gone.txt"));

}

TEST_P(FtpRealServerTest, ShiftJisNamesStayRawBytes)
{
    // In both 83 5c and 95 5c the second byte is the ASCII backslash, so code that took it for a
    // separator or an escape would damage the name. The bytes are not valid UTF-8 either, so a
    // conversion would show too.
    const std::string name = "\x83\x5c\x83\x74\x83\x67 \x95\x5c.txt";  // ソフト 表.txt
    Upload(Connection(), name, "sjis");
    EXPECT_EQ(Fixture().ReadFile(name), "sjis");
    ASSERT_TRUE(Connection().CreateDirectory("\x8a\xbf\x8e\x9a"));  // 漢字
    ASSERT_TRUE(Connection().SetCurrentDirectory("\x8a\xbf\x8e\x9a"));
    std::string current;
    ASSERT_TRUE(Connection().GetCurrentDirectory(current));
    EXPECT_EQ(current, Fixture().ServerPath("\x8a\xbf\x8e\x9a"));
    ASSERT_TRUE(Connection().SetCurrentDirectory(Fixture().ServerRoot()));
    const std::vector<ListedEntry> entries = List(Connection());
    EXPECT_NE(Find(entries, name), nullptr);
    EXPECT_NE(Find(entries, "\x8a\xbf\x8e\x9a"), nullptr);
}

TEST_P(FtpRealServerTest, ListingShowsEveryEntryWithItsKindSizeAndTime)
{
    Fixture().PutFile("file.txt", "12345");
    Fixture().PutFile(".hidden", "1");
    Fixture().PutFile(" lead and trail ", "12");
    Fixture().MakeDir("folder");
    std::filesystem::create_symlink("file.txt", Fixture().DiskPath("link to file"));
    Fixture().GrantServerAccess();
    const std::time_t now = std::time(nullptr);
    // Recent enough for LIST to give the time of day instead of the year, and safely in the past.
    const std::time_t anHourAgo = now - 3600;
    Fixture().SetModified("file.txt", anHourAgo);
    // tm counts years from 1900 and months from 0, so 4 is May; timegm reads the fields as UTC,
    // giving 2001-05-06 12:00 whatever the local zone.
    std::tm old{};
    old.tm_year = 2001 - 1900;
    old.tm_mon = 4;
    old.tm_mday = 6;
    old.tm_hour = 12;
    const std::time_t oldTime = timegm(&old);
    Fixture().SetModified(".hidden", oldTime);

    const std::vector<ListedEntry> entries = List(Connection());
    const ListedEntry* file = Find(entries, "file.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->isDirectory);
    EXPECT_EQ(file->size, 5u);
    std::tm utc{};
    gmtime_r(&anHourAgo, &utc);
    const ListedEntry* hidden = Find(entries, ".hidden");
    ASSERT_NE(hidden, nullptr) << "dot-files are listed";
    if (Fixture().ListsExactTimes()) {
        // MLSD: UTC to the second, the year included.
        EXPECT_TRUE(file->exactTime);
        EXPECT_EQ(file->time, MakeListedTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                                utc.tm_sec));
        EXPECT_EQ(hidden->time, (ListedTime{2001, 5, 6, 12, 0, 0}));
    } else {
        // LIST in GMT: a recent file to the minute, without its year; an old one by its date.
        EXPECT_FALSE(file->exactTime);
        // The listing carries no year in this form, so only month, day, hour and minute are
        // compared.
        EXPECT_FALSE(file->yearListed);
        EXPECT_EQ(file->time.month, utc.tm_mon + 1);
        EXPECT_EQ(file->time.day, utc.tm_mday);
        EXPECT_EQ(file->time.hour, utc.tm_hour) << "GMT, as the server ships";
        EXPECT_EQ(file->time.minute, utc.tm_min);
        EXPECT_TRUE(hidden->yearListed);
        // The year form has no time of day, so the noon set above comes back as 0:00.
        EXPECT_EQ(hidden->time, (ListedTime{2001, 5, 6, 0, 0, 0})) << "year form";
    }

    const ListedEntry* spaced = Find(entries, " lead and trail ");
    ASSERT_NE(spaced, nullptr);
    EXPECT_EQ(spaced->size, 2u);

    // LIST shows a link as "name -> target"; finding it by its exact name proves that the target
    // was cut off.
    const ListedEntry* link = Find(entries, "link to file");
    ASSERT_NE(link, nullptr) << "named without its target";
    EXPECT_FALSE(link->isDirectory);

    const ListedEntry* folder = Find(entries, "folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->isDirectory);
}

// An empty folder is an empty listing on every one of these servers (LIST -a and MLSD alike),
// never a refusal: a refusal is no empty folder to act on.
TEST_P(FtpRealServerTest, EmptyFolderFindsNothing)
{
    ASSERT_TRUE(Connection().CreateDirectory("empty"));
    ASSERT_TRUE(Connection().SetCurrentDirectory("empty"));
    CFtpFileFind finder(Connection());
    bool any = finder.FindFile();
    // vsftpd lists "." and ".." for LIST -a; those are dots, not entries of the folder.
    while (any) {
        // The step comes before the check, as there is no current entry until FindNextFile has
        // run. A server that lists nothing at all skips the loop and passes as well.
        any = finder.FindNextFile();
        EXPECT_TRUE(finder.IsDots()) << finder.GetFileName();
    }
}

TEST_P(FtpRealServerTest, MissingFileRaisesTheServersTextAndLeavesTheConnectionUsable)
{
    try {
        Connection().OpenFile("missing.txt", CFtpConnection::Access::Read);
        FAIL() << "no exception";
    } catch (const CInternetException& error) {
        std::string text;
        EXPECT_TRUE(error.GetErrorMessage(text));
        // The text starts with the server's three-digit reply code, so the refusal is known to be
        // the server's own.
        EXPECT_EQ(text.substr(0, 3), "550") << text;
        EXPECT_TRUE(error.IsConnectionUsable());
    }
    std::string current;
    EXPECT_TRUE(Connection().GetCurrentDirectory(current));
}

TEST_P(FtpRealServerTest, DownloadClosedEarlyIsAbandonedQuietly)
{
    Fixture().PutFile("large.bin", RandomBytes(8 << 20));
    std::unique_ptr<CInternetFile> file =
        Connection().OpenFile("large.bin", CFtpConnection::Access::Read);
    // At most 16384 of 8388608 bytes are read, so the transfer is far from done when Close is
    // called.
    char buffer[16384];
    EXPECT_GT(file->Read(buffer, sizeof buffer), 0u);
    EXPECT_NO_THROW(file->Close());
    std::string current;
    EXPECT_TRUE(Connection().GetCurrentDirectory(current));
    // A full download shows that the replies are still in step: one left over from the abandoned
    // transfer would be taken for the answer to a later command.
    EXPECT_EQ(Download(Connection(), "large.bin").size(), 8u << 20);

    // Let go of without closing (a local failure mid-way), then another file each way.
    Fixture().PutFile("next.txt", "next");
    file = Connection().OpenFile("large.bin", CFtpConnection::Access::Read);
    EXPECT_GT(file->Read(buffer, sizeof buffer), 0u);
    // Destroys the file without Close, so the destructor alone has to leave the connection ready
    // for the next transfer.
    file.reset();
    EXPECT_EQ(Download(Connection(), "next.txt"), "next");
    Upload(Connection(), "after.txt", "after");
    EXPECT_EQ(Fixture().ReadFile("after.txt"), "after");
}

// A stopped upload is closed where it stands and its partial copy removed; the walk then
// goes on with the next file on the same connection.
TEST_P(FtpRealServerTest, UploadStoppedThenTheNextUploadWorks)
{
    // 3 MiB is exactly 192 blocks of 16384, so the fixed block size below never reads past the
    // end.
    const std::string part = RandomBytes(3 << 20);
    std::unique_ptr<CInternetFile> file =
        Connection().OpenFile("stopped.bin", CFtpConnection::Access::Write);
    for (std::size_t pos = 0; pos < part.size(); pos += 16384)
        file->Write(part.data() + pos, 16384);
    EXPECT_NO_THROW(file->Close());
    // Success here means that the partial copy was there and that the connection still takes
    // commands after the stop.
    EXPECT_TRUE(Connection().Remove("stopped.bin"));
    EXPECT_FALSE(Fixture().Exists("stopped.bin"));

    Upload(Connection(), "next.bin", "the next file");
    EXPECT_EQ(Fixture().ReadFile("next.bin"), "the next file");
    file = Connection().OpenFile("dropped.bin", CFtpConnection::Access::Write);
    file->Write(part.data(), 16384);
    file.reset();  // a failure on the local side lets go of the file without closing it
    EXPECT_TRUE(Connection().Remove("dropped.bin"));
    EXPECT_EQ(Download(Connection(), "next.bin"), "the next file");
    EXPECT_NE(Find(List(Connection()), "next.bin"), nullptr);
}

TEST_P(FtpRealServerTest, NamesWithLineBreaksAreRefusedAndNothingHappens)
{
    // Sent as it stands, this would reach the server as two commands, the second a DELE.
    EXPECT_FALSE(Connection().CreateDirectory("x\r\nDELE victim"));
    // The explicit length keeps the zero byte and the "b"; built from the bare literal, the string
    // would end after "a".
    EXPECT_FALSE(Connection().SetCurrentDirectory(std::string("a\0b", 3)));
    EXPECT_FALSE(Connection().Remove("victim\n"));
    // OpenFile has no false to return, so it reports the refused name by raising.
    EXPECT_THROW(Connection().OpenFile("a\rb", CFtpConnection::Access::Write),
                 CInternetException);
    std::string current;
    EXPECT_TRUE(Connection().GetCurrentDirectory(current));
}

TEST_P(FtpRealServerTest, RefusedLoginRaisesTheServersTextWithoutThePassword)
{
    // A session of its own, so the failed login does not touch the fixture's connection.
    CInternetSession session("Marovinde");
    try {
        session.GetFtpConnection(Fixture().Address(), "nobody-here", "Pa55word", 0, Passive());
        FAIL() << "no exception";
    } catch (const CInternetException& error) {
        std::string text;
        ASSERT_TRUE(error.GetErrorMessage(text));
        EXPECT_EQ(text.substr(0, 4), "530 ") << text;
        EXPECT_EQ(text.find("Pa55word"), std::string::npos);
        // Unlike a refused file, a refused login leaves no connection to go on with.
        EXPECT_FALSE(error.IsConnectionUsable());
    }
}

TEST_P(FtpRealServerTest, ClosedSessionRefusesFurtherWork)
{
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(
        Fixture().Address(), Fixture().User(), Fixture().Password(), 0, Passive());
    session.Close();
    // The pointer is used after Close, so the session must keep the connection object alive until
    // it is itself destroyed. The path is absolute because this session never entered the server's
    // root.
    EXPECT_THROW(connection->CreateDirectory(Fixture().ServerPath("late")), CInternetException);
    EXPECT_FALSE(Fixture().Exists("late"));
}

// A copy whose size is not the bytes sent is not renamed: its RNFR, sent with SIZE, is ended
// onto the copy itself, so the removal that follows goes (proftpd refuses every command but
// RNTO after an RNFR), and the old copy stays as it was.
class FtpShortCopyTest : public ::testing::TestWithParam<Kind> {};

TEST_P(FtpShortCopyTest, IsNotRenamedAndCanBeRemoved)
{
    const std::string why = FtpServerFixture::Unavailable(GetParam());
    if (!why.empty())
        GTEST_SKIP() << why;
    FtpServerFixture server(GetParam());
    CInternetSession session("Marovinde");
    CFtpConnection& connection = *session.GetFtpConnection(server.Address(), server.User(), server.Password(), 0, true);
    ASSERT_TRUE(connection.SetCurrentDirectory(server.ServerRoot()));
    server.PutFile("f", "old");
    Upload(connection, "f.tmp", "x");

    // Starts false, so a true afterwards can only have been set by RenameChecked.
    bool sizeDiffers = false;
    // The copy holds one byte, "x", while 2 are claimed as sent; the mismatch must stop the rename
    // and be told apart from other failures through sizeDiffers.
    EXPECT_FALSE(connection.RenameChecked("f.tmp", "f", 2, std::nullopt, sizeDiffers));
    EXPECT_TRUE(sizeDiffers);
    EXPECT_TRUE(connection.Remove("f.tmp"));

    EXPECT_FALSE(server.Exists("f.tmp"));
    EXPECT_EQ(server.ReadFile("f"), "old");
    EXPECT_EQ(Download(connection, "f"), "old") << "the connection goes on";
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpShortCopyTest,
                         ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::ProFtpd, Kind::PureFtpd),
                         FtpServerKindName);

// Three servers in two modes make six runs of each test.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpRealServerTest,
    ::testing::Combine(::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::ProFtpd), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Kind, bool>>& info) {
        // Each kind occurs twice, so the mode is appended to keep the test names unique, as
        // GoogleTest requires.
        return FtpServerKindName({std::get<0>(info.param), info.index}) +
               (std::get<1>(info.param) ? "_passive" : "_active");
    });

}  // namespace
