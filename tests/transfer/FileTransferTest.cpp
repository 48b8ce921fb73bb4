#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TemporaryNames.h"

namespace {

namespace fs = std::filesystem;

// Every transfer takes exactly 5 ms: each reading of the tick is 5 ms after the last.
class SteppingClock : public Clock {
public:
    std::int64_t Now() const override { return 1700000000; }
    // The readings run 0, 5, 10 and so on, whatever the real time. A transfer therefore lasts 5 ms
    // only as long as it reads the tick once at its start and once at its end; a further reading
    // in between would change the expected ticks and speeds.
    std::int64_t TickMs() const override { return 5 * m_nReadings++; }

private:
    // Mutable because TickMs() is const in the interface yet has to move on with each call.
    mutable std::int64_t m_nReadings = 0;
};

// Bytes that differ from chunk to chunk, so a lost, doubled or reordered chunk shows.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // 251 is prime and does not divide 16384, so the pattern does not line up with the chunks.
    // Chunk k starts with the byte 233k mod 251: 0 for the first, 233 for the second, 215 for the
    // third. No two of the first 251 chunks start alike.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 16384) % 251);
    return bytes;
}

// Names with a leading dot are included, so a temporary file left behind shows. The order of a
// directory listing is unspecified; callers compare the names only where one at most is expected,
// and otherwise just the count.
std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// The view records ranges and positions of its bars in one list. This keeps the file bar's
// positions in call order, in the scaled units the bar was given and not in bytes.
std::vector<std::int64_t> FileBarPositions(const ScriptedView& view)
{
    std::vector<std::int64_t> positions;
    for (const auto& call : view.BarCalls())
        if (call.id == ids::kFileBar && !call.isRange) positions.push_back(call.value);
    return positions;
}

std::vector<std::int64_t> FileBarRanges(const ScriptedView& view)
{
    std::vector<std::int64_t> ranges;
    for (const auto& call : view.BarCalls())
        if (call.id == ids::kFileBar && call.isRange) ranges.push_back(call.value);
    return ranges;
}

// One logged-in connection to a real server, a dialog in the running state and a local folder.
class TransferTest : public FtpServerTest {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        // A skip in the base SetUp does not end this function, and without a server there is
        // nothing to log in to.
        if (IsSkipped()) return;
        m_pSession = std::make_unique<CInternetSession>("Marovinde");
        m_pConnection = m_pSession->GetFtpConnection(Server().Address(), Server().User(), Server().Password(), 0, true);
        // Set by hand because the tests call the transfer directly; with a stop requested it would
        // end after the first chunk.
        Dialog().m_nRunState = kRunRunning;
    }
    void TearDown() override
    {
        // The session goes first, so that it is closed before the base fixture takes its own
        // things down.
        m_pSession.reset();
        FtpServerTest::TearDown();
    }

    CBackupDlg& Dialog() { return m_harness.dialog; }
    ScriptedView& View() { return m_harness.view; }
    CFtpConnection* Connection() { return m_pConnection; }
    // Both helpers use the fixture's one connection. A second call in a test therefore also shows
    // that the first left commands and replies in step.
    int Upload(const std::string& localPath, const std::string& relative, std::uint64_t size)
    {
        return Dialog().UploadFile(m_pConnection, localPath, Server().ServerPath(relative), size);
    }
    int Download(const std::string& relative, const std::string& localPath, std::uint64_t size)
    {
        return Dialog().DownloadFile(m_pConnection, Server().ServerPath(relative), localPath, size);
    }
    // Presses Exit in the first pump after which the file bar stands at position.
    void PressExitWhenFileBarReaches(std::int64_t position)
    {
        View().PressWhen(
            [this, position] {
                // The newest position counts, in the bar's units: for a listed size of 32768 bytes
                // the bar ends at 16384. The test for emptiness comes first because back() needs
                // an element.
                const auto positions = FileBarPositions(View());
                return !positions.empty() && positions.back() == position;
            },
            ids::kCancel);
    }
    // Holds only while no transfer of the test has completed. Even an empty file that completes
    // adds its ticks and writes "0" as the speed, which is not the empty text looked for here.
    bool CountersUntouched()
    {
        return Dialog().m_nTransferredBytes == 0 && Dialog().m_nTransferTicks == 0 &&
               View().GetText(ids::kSpeed).empty();
    }

    TempDir m_local;

private:
    // Declared before the harness, which takes its address: members are built in this order and
    // destroyed in reverse, so the clock is there for as long as the harness is.
    SteppingClock m_clock;
    DialogHarness m_harness{&m_clock};
    std::unique_ptr<CInternetSession> m_pSession;
    // Comes from m_pSession and is not deleted here; it stays null when the test is skipped.
    CFtpConnection* m_pConnection = nullptr;
};

TEST_P(TransferTest, UploadAndDownloadCopyEveryByteOfFilesOfAnySize)
{
    struct SizeCase {
        const char* id;
        std::size_t size;
    };
    // The sizes lie on the edges of the chunk loop: no chunk, a part of one, exactly one, one and
    // a byte. The last is 192 whole chunks and a rest of 7 bytes.
    const SizeCase cases[] = {{"Empty", 0}, {"OneByte", 1}, {"OneChunk", 16384}, {"OneChunkAndAByte", 16385},
                              {"SeveralMegabytes", 3 * 1024 * 1024 + 7}};
    // The mask decides the mode of a new file: 0666 without the bits of 022 is the 0644 expected
    // below. It belongs to the whole process, so the old one is put back after the loop.
    const mode_t mask = umask(022);
    std::int64_t moved = 0;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string content = Pattern(c.size);
        const std::string source = m_local / (std::string("up-") + c.id);
        const std::string target = m_local / (std::string("down-") + c.id);
        WriteFile(source, content);

        ASSERT_EQ(Upload(source, c.id, c.size), 1);
        EXPECT_EQ(Server().ReadFile(c.id), content);
        ASSERT_EQ(Download(c.id, target, c.size), 1);
        EXPECT_EQ(ReadFile(target), content);

        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u) << "a restored file gets the mode of any new file";
        // Upload and download add to the same total, so each case counts twice. After the last
        // case it stands at 6357010 bytes.
        moved += 2 * static_cast<std::int64_t>(c.size);
        EXPECT_EQ(Dialog().m_nTransferredBytes, moved);
    }
    umask(mask);
    EXPECT_EQ(EntriesOf(m_local.Path()).size(), 2 * std::size(cases)) << "no temporary file is left";
    EXPECT_TRUE(View().LogLines().empty());
}

TEST_P(TransferTest, UploadMovesWholeChunksAndPumpsAfterEachAndAtTheEnd)
{
    const std::string source = m_local / "three";
    WriteFile(source, Pattern(40000));

    ASSERT_EQ(Upload(source, "three", 40000), 1);

    // 40000 is above 30000, so the bar works in units of two bytes and its range is 20000. The
    // chunks end at 16384, 32768 and 40000 bytes, which gives the positions below.
    EXPECT_EQ(FileBarRanges(View()), (std::vector<std::int64_t>{20000}));
    EXPECT_EQ(FileBarPositions(View()), (std::vector<std::int64_t>{8192, 16384, 20000}));
    // Three pumps for the three chunks and one at the end of the copy.
    EXPECT_EQ(View().PumpCount(), 4);
}

struct DivisorCase {
    const char* id;
    std::uint64_t listedSize;
    std::int64_t rangeEnd;
    std::vector<std::int64_t> positions;  // of a 40000-byte file
};

// The listed size only scales the bar; the copy runs to the file's real end.
TEST(FileBarDivisorTable, ScalesTheListedSizeToAtMost30000)
{
    // The divisor doubles until the size fits. 30001 is divided by 2 and rounded down to 15000.
    // 60002 halves to 30001, still too much, and so is divided by 4. 10000000 needs 512, as 256
    // leaves 39062; the positions are then 16384 / 512 = 32, 64, and 40000 / 512 = 78 rounded
    // down. A size of 0 leaves the divisor at 1.
    const DivisorCase cases[] = {
        {"Empty", 0, 0, {16384, 32768, 40000}},
        {"LargestUnscaled", 30000, 30000, {16384, 32768, 40000}},
        {"JustAbove", 30001, 15000, {8192, 16384, 20000}},
        {"TwiceAndTwo", 60002, 15000, {4096, 8192, 10000}},
        {"TenMillion", 10000000, 19531, {32, 64, 78}},
    };
    FtpServerFixture server;
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), server.User(), server.Password(), 0, true);
    TempDir local;
    WriteFile(local / "file", Pattern(40000));
    for (const DivisorCase& c : cases) {
        SCOPED_TRACE(c.id);
        // A new view for each case, so the recorded bar calls are those of one upload; server and
        // connection serve all the cases.
        DialogHarness harness;
        harness.dialog.m_nRunState = kRunRunning;

        ASSERT_EQ(harness.dialog.UploadFile(connection, local / "file", server.ServerPath("file"), c.listedSize), 1);

        EXPECT_EQ(FileBarRanges(harness.view), (std::vector<std::int64_t>{c.rangeEnd}));
        EXPECT_EQ(FileBarPositions(harness.view), c.positions);
        // All the bytes arrive even where the listed size was 0 or ten million.
        EXPECT_EQ(server.ReadFile("file").size(), 40000u);
    }
}

TEST_P(TransferTest, DownloadBarStartsAtTheScaledRangeAndEndsAtTheScaledCount)
{
    Server().PutFile("big", Pattern(100000));

    ASSERT_EQ(Download("big", m_local / "big", 100000), 1);

    // Half of 100000 is still above 30000, so the divisor is 4.
    EXPECT_EQ(FileBarRanges(View()), (std::vector<std::int64_t>{25000}));
    ASSERT_FALSE(FileBarPositions(View()).empty());
    EXPECT_EQ(FileBarPositions(View()).back(), 25000);
}

TEST_P(TransferTest, SpeedIsTheAverageOverThePairsCompletedFiles)
{
    WriteFile(m_local / "a", Pattern(5000));
    WriteFile(m_local / "b", Pattern(20000));

    ASSERT_EQ(Upload(m_local / "a", "a", 5000), 1);
    EXPECT_EQ(Dialog().m_nTransferTicks, 5);
    // Bytes per millisecond are shown as K, and from 1024 on divided by 1024 as M: 5000 / 5 is
    // 1000, which stays K.
    EXPECT_EQ(View().GetText(ids::kSpeed), "1000.000K");  // 1,000,000 B/s: 5000 B in 5 ms
    ASSERT_EQ(Upload(m_local / "b", "b", 20000), 1);
    EXPECT_EQ(Dialog().m_nTransferTicks, 10);
    // 25000 / 10 is 2500, and 2500 / 1024 gives 2.441. The second file by itself would show
    // 3.906M, so this tells the average from the latest speed.
    EXPECT_EQ(View().GetText(ids::kSpeed), "2.441M");  // 25000 B in 10 ms
}

TEST_P(TransferTest, UploadStopRemovesTheTemporaryCopyAndLogsItsPath)
{
    const std::string source = m_local / "five";
    WriteFile(source, Pattern(5 * 16384));
    View().PressAtPump(2, ids::kCancel);

    // A stop the user asked for is not a failure, hence 1; that the file was not copied shows in
    // the log and the untouched totals.
    EXPECT_EQ(Upload(source, "five", 5 * 16384), 1);

    EXPECT_TRUE(EntriesOf(Server().Root()).empty());
    // The token in the temporary name is masked, as the test cannot know it beforehand.
    EXPECT_EQ(MaskTemporaryTokens(View().LogLines()),
              (std::vector<std::string>{"Abort Remove " + Server().ServerPath(".five.~marovinde-*")}));
    EXPECT_EQ(View().PumpCount(), 2) << "no pump after the stop";
    EXPECT_EQ(FileBarPositions(View()).size(), 2u);
    EXPECT_TRUE(CountersUntouched());
    EXPECT_EQ(ReadFile(source).size(), 5u * 16384) << "the local file is untouched";
}

TEST_P(TransferTest, DownloadStopRemovesThePartialCopyAndLogsTheLocalPath)
{
    Server().PutFile("five", Pattern(5 * 16384));
    const std::string target = m_local / "five";
    View().PressAtPump(2, ids::kCancel);

    EXPECT_EQ(Download("five", target, 5 * 16384), 1);

    EXPECT_TRUE(EntriesOf(m_local.Path()).empty());
    // The log names the target the user knows, although the bytes went into a hidden file beside
    // it; a stopped upload logs the temporary path instead.
    EXPECT_EQ(View().LogLines(), (std::vector<std::string>{"Abort Remove " + target}));
    EXPECT_EQ(View().PumpCount(), 2);
    EXPECT_TRUE(CountersUntouched());
    EXPECT_TRUE(Server().Exists("five"));
}

TEST_P(TransferTest, DownloadWritesUnderAHiddenNameUntilComplete)
{
    Server().PutFile("doc.txt", Pattern(3 * 16384));
    const std::string target = m_local / "doc.txt";
    std::vector<std::string> duringCopy;
    // Pump 1 follows the first of three chunks, so the folder is looked at in the middle of the
    // copy.
    View().AtPump(1, [&] { duringCopy = EntriesOf(m_local.Path()); });

    ASSERT_EQ(Download("doc.txt", target, 3 * 16384), 1);

    ASSERT_EQ(duringCopy.size(), 1u);
    EXPECT_EQ(MaskTemporaryTokens(duringCopy[0]), ".doc.txt.~marovinde-*");
    EXPECT_EQ(EntriesOf(m_local.Path()), (std::vector<std::string>{"doc.txt"}));
}

TEST_P(TransferTest, DownloadOfANameNearTheLengthLimitStillWorks)
{
    // The usual limit for a file name is 255 bytes. The leading dot and ".~marovinde-" add 13 to
    // the 246, which makes 259 even before the token, so the hidden name cannot hold the whole
    // name.
    const std::string name = std::string(240, 'n') + "日本";  // 246 bytes in UTF-8
    Server().PutFile("long", "content");

    ASSERT_EQ(Download("long", m_local / name, 7), 1);

    EXPECT_EQ(ReadFile(m_local / name), "content");
}

TEST_P(TransferTest, AStopAlreadyRequestedStillLetsTheFirstChunkThrough)
{
    WriteFile(m_local / "three", Pattern(3 * 16384));
    // The run state is looked at after a chunk and its pump, not before the first one, so one
    // chunk still goes out.
    Dialog().m_nRunState = kRunStopRequested;

    EXPECT_EQ(Upload(m_local / "three", "three", 3 * 16384), 1);

    EXPECT_EQ(FileBarPositions(View()), (std::vector<std::int64_t>{8192}));  // in pairs of bytes
    EXPECT_EQ(View().PumpCount(), 1);
    EXPECT_FALSE(Server().Exists("three"));
    EXPECT_EQ(View().LogLines().size(), 1u);
}

TEST_P(TransferTest, AnEmptySourceCompletesEvenWhenAStopIsRequested)
{
    WriteFile(m_local / "empty", "");
    Server().PutFile("empty", "");
    // An empty source has no chunk after which the state would be looked at, so both transfers run
    // to their normal end and count 5 ms each.
    Dialog().m_nRunState = kRunStopRequested;

    EXPECT_EQ(Upload(m_local / "empty", "up-empty", 0), 1);
    EXPECT_EQ(Download("empty", m_local / "down-empty", 0), 1);

    EXPECT_TRUE(Server().Exists("up-empty"));
    EXPECT_TRUE(PathExists(m_local / "down-empty"));
    EXPECT_TRUE(View().LogLines().empty());
    EXPECT_EQ(Dialog().m_nTransferTicks, 10);
    EXPECT_EQ(View().GetText(ids::kSpeed), "0") << "refreshed although nothing moved";
}

// The end of the source is seen only by the read after the run-state test.
TEST_P(TransferTest, AStopInThePumpAfterTheLastChunkStillDeletesTheCopy)
{
    WriteFile(m_local / "two", Pattern(2 * 16384));
    Server().PutFile("two", Pattern(2 * 16384));
    // All the bytes are over by then, but the copy has yet to read the end of the source. The stop
    // is seen before that read, so the transfer ends as a stopped one and its copy goes.
    PressExitWhenFileBarReaches(16384);  // the bar counts pairs of bytes: the last chunk is in

    EXPECT_EQ(Upload(m_local / "two", "up-two", 2 * 16384), 1);
    EXPECT_FALSE(Server().Exists("up-two"));

    // The press left the run state changed; without this the download would stop after its first
    // chunk.
    Dialog().m_nRunState = kRunRunning;
    // The upload's last position, also 16384, is still on record. It does not trigger the press
    // early, because the download's first chunk sets the bar to 8192 before the first pump.
    PressExitWhenFileBarReaches(16384);
    EXPECT_EQ(Download("two", m_local / "down-two", 2 * 16384), 1);
    EXPECT_FALSE(PathExists(m_local / "down-two"));
    EXPECT_EQ(EntriesOf(m_local.Path()), (std::vector<std::string>{"two"}));
    EXPECT_TRUE(CountersUntouched());
}

TEST_P(TransferTest, AStoppedUploadShowsACodePage932ServerPathAsUtf8)
{
    WriteFile(m_local / "f", Pattern(2 * 16384));
    // Two bytes for each of the two characters. The last byte, 0x7B, is a brace in ASCII, so the
    // log is right only if the bytes are decoded in pairs.
    const std::string cp932Name = "\x93\xfa\x96\x7b.txt";  // 日本.txt
    Dialog().m_nRunState = kRunStopRequested;

    EXPECT_EQ(Dialog().UploadFile(Connection(), m_local / "f", Server().ServerPath(cp932Name), 2 * 16384), 1);

    EXPECT_EQ(MaskTemporaryTokens(View().LogLines()),
              (std::vector<std::string>{"Abort Remove " + Server().ServerPath(".日本.txt.~marovinde-*")}));
    // On the server the name is looked up by its raw bytes; only the log has it converted.
    EXPECT_FALSE(Server().Exists(cp932Name));
}

TEST_P(TransferTest, UploadOfAMissingLocalFileFailsWithoutServerContact)
{
    EXPECT_EQ(Upload(m_local / "missing", "missing", 10), 0);

    EXPECT_FALSE(Server().Exists("missing"));
    // The bar gets its range only once the local file is open, so a failure to open it leaves no
    // trace in the view.
    EXPECT_TRUE(View().BarCalls().empty());
    EXPECT_EQ(View().PumpCount(), 0);
    EXPECT_TRUE(CountersUntouched());
}

TEST_P(TransferTest, UploadRefusedByTheServerFailsAndLeavesTheConnectionUsable)
{
    WriteFile(m_local / "f", "data");

    EXPECT_EQ(Upload(m_local / "f", "no-such-folder/f", 4), 0);

    // Where the store's bytes go before the server's reply to it (vsftpd and proftpd take
    // them), the file bar has shown them go; elsewhere the refusal comes first.
    const bool dataLeads = GetParam() != FtpServerFixture::Kind::Pyftpdlib;
    EXPECT_EQ(View().BarCalls().empty(), !dataLeads);
    EXPECT_TRUE(View().LogLines().empty());
    EXPECT_TRUE(CountersUntouched());
    EXPECT_EQ(Upload(m_local / "f", "f", 4), 1);
    EXPECT_EQ(Server().ReadFile("f"), "data");
}

TEST_P(TransferTest, DownloadRefusedByTheServerLeavesNoFileBehind)
{
    EXPECT_EQ(Download("missing", m_local / "missing", 10), 0);

    EXPECT_TRUE(EntriesOf(m_local.Path()).empty());
    // "Abort Remove" belongs to a stop; a refusal shows in the result alone.
    EXPECT_TRUE(View().LogLines().empty());
    EXPECT_TRUE(CountersUntouched());
}

TEST_P(TransferTest, DownloadIntoAMissingFolderFailsUntilTheFolderExists)
{
    Server().PutFile("f", "data");

    // The transfer does not make the local folder; that has to be done before it is called.
    EXPECT_EQ(Download("f", m_local / "sub/f", 4), 0);
    EXPECT_TRUE(View().BarCalls().empty());

    MakeDirs(m_local / "sub");
    EXPECT_EQ(Download("f", m_local / "sub/f", 4), 1);
    EXPECT_EQ(ReadFile(m_local / "sub/f"), "data");
}

TEST_P(TransferTest, ALocalWriteFailureEndsTheDownloadWithoutAFile)
{
    Server().PutFile("big", Pattern(100000));
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error instead, so this has to come before the limit is lowered.
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The first chunk fits in 20000 bytes, and the second, which would reach 32768, does not. Only
    // the soft limit is lowered, so the process may raise it again without privileges.
    small.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &small);

    const int result = Download("big", m_local / "big", 100000);

    // Put back before the checks, so that neither their output nor the repeated download falls
    // under the limit, and before the signal gets its old handling again.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(EntriesOf(m_local.Path()).empty());
    EXPECT_TRUE(CountersUntouched());
    EXPECT_EQ(Download("big", m_local / "big", 100000), 1) << "the connection is still usable";
}

// The server moves every byte and then says the transfer failed: nothing counts as copied,
// and no file stands under the target's name.
TEST(TransferAgainstAScriptedServer, AClosingRefusalAfterTheLastByteIsAFailure)
{
    ScriptedFtpServer server;
    server.On("RETR", [](ScriptedFtpServer::Session& session, const std::string&) {
        session.Reply(150, "Opening data connection.");
        session.OpenData();
        session.SendData(Pattern(40000));
        session.CloseData();
        // The result hangs on this closing reply: the 40000 bytes came through, yet the download
        // must not put them under the target's name.
        session.Reply(451, "Local error in processing.");
    });
    server.On("STOR", [](ScriptedFtpServer::Session& session, const std::string&) {
        session.Reply(150, "Ok to send data.");
        session.OpenData();
        session.ReceiveAllData();
        session.CloseData();
        session.Reply(452, "Insufficient storage space.");
    });
    CInternetSession ftp("Marovinde");
    CFtpConnection* connection = ftp.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    TempDir local;
    WriteFile(local / "up", Pattern(40000));
    DialogHarness harness;
    harness.dialog.m_nRunState = kRunRunning;

    EXPECT_EQ(harness.dialog.DownloadFile(connection, "/down", local / "down", 40000), 0);
    // Only the source of the coming upload is left, so the hidden partial file is gone too.
    EXPECT_EQ(EntriesOf(local.Path()), (std::vector<std::string>{"up"}));
    EXPECT_EQ(harness.dialog.UploadFile(connection, local / "up", "/up", 40000), 0);

    EXPECT_EQ(harness.dialog.m_nTransferredBytes, 0);
    EXPECT_TRUE(harness.view.LogLines().empty());
    EXPECT_EQ(MaskTemporaryTokens(server.Commands().back()), "DELE /.up.~marovinde-*")
        << "the cut-short temporary copy is removed";
    // A command that succeeds now shows that no late reply was left unread on the control
    // connection.
    EXPECT_TRUE(connection->SetCurrentDirectory("/")) << "a refusal leaves the connection usable";
}

// A retrieve arrives in whatever pieces the network makes; the copy still moves it in whole
// chunks, so the bar and the pump keep one step per 16384 bytes.
TEST(TransferAgainstAScriptedServer, ADownloadArrivingInSmallPiecesStillMovesWholeChunks)
{
    ScriptedFtpServer server;
    server.On("RETR", [](ScriptedFtpServer::Session& session, const std::string&) {
        session.Reply(150, "Opening data connection.");
        session.OpenData();
        const std::string content = Pattern(40000);
        // Forty pieces of 1000 bytes. Sixteen hold only 16000, so a full chunk has to be gathered
        // from parts of seventeen, and its end falls inside a piece.
        for (std::size_t sent = 0; sent < content.size(); sent += 1000) {
            session.SendData(std::string_view(content).substr(sent, 1000));
            // The pause keeps the pieces apart on the way; sent without one, they could arrive
            // joined together.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        session.CloseData();
        session.Reply(226, "Transfer complete.");
    });
    CInternetSession ftp("Marovinde");
    CFtpConnection* connection = ftp.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    TempDir local;
    DialogHarness harness;
    harness.dialog.m_nRunState = kRunRunning;

    ASSERT_EQ(harness.dialog.DownloadFile(connection, "/down", local / "down", 40000), 1);

    EXPECT_EQ(ReadFile(local / "down"), Pattern(40000));
    // The same steps as for an upload of 40000 bytes that reads its chunks from a local file.
    EXPECT_EQ(FileBarPositions(harness.view), (std::vector<std::int64_t>{8192, 16384, 20000}));
    EXPECT_EQ(harness.view.PumpCount(), 4);
}

// What is no regular file by the time it is opened (here a folder, which opens for reading
// but cannot be read) is not sent at all.
TEST_P(TransferTest, ASourceThatIsNoRegularFileIsNotSent)
{
    MakeDirs(m_local / "not-a-file");

    EXPECT_EQ(Upload(m_local / "not-a-file", "f", 4), 0);

    // A source that cannot be read must not pass for an empty one, which would leave a file of no
    // bytes on the server.
    EXPECT_FALSE(Server().Exists("f"));
    EXPECT_TRUE(View().LogLines().empty());
    EXPECT_TRUE(CountersUntouched());
    WriteFile(m_local / "g", "data");
    EXPECT_EQ(Upload(m_local / "g", "g", 4), 1) << "the connection is still usable";
}

// A stopped upload lets the store of the temporary copy finish, then deletes that copy; the
// file's own name is never touched.
TEST(TransferAgainstAScriptedServer, AStoppedUploadStoresThenDeletesTheTemporaryCopy)
{
    ScriptedFtpServer server;
    CInternetSession ftp("Marovinde");
    CFtpConnection* connection = ftp.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    TempDir local;
    WriteFile(local / "up", Pattern(40000));
    DialogHarness harness;
    harness.dialog.m_nRunState = kRunStopRequested;

    EXPECT_EQ(harness.dialog.UploadFile(connection, local / "up", "/dir/up", 40000), 1);

    const std::vector<std::string> commands = MaskTemporaryTokens(server.Commands());
    // Guards the index of the last command but one below.
    ASSERT_GE(commands.size(), 2u);
    // With these two as the last commands, no rename came between the store and the delete.
    EXPECT_EQ(commands[commands.size() - 2], "STOR /dir/.up.~marovinde-*");
    EXPECT_EQ(commands.back(), "DELE /dir/.up.~marovinde-*");
    // Cuts off "DELE " and its five characters. The path is taken from the unmasked commands
    // because the copy was stored under the real token; the scripted server still gives its bytes
    // after the delete.
    const std::string temporaryPath = server.Commands().back().substr(5);
    EXPECT_EQ(server.StoredFile(temporaryPath), Pattern(16384)) << "one chunk went before the stop was seen";
    EXPECT_EQ(server.StoredFile("/dir/up"), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferTest, AllFtpServerKinds(), FtpServerKindName);

// A server that goes away takes the connection with it: the failure is the job's to show,
// not a transfer's to swallow, and no partial local file stays.
TEST(TransferOnADeadConnection, RaisesTheFailureInsteadOfReturningZero)
{
    TempDir local;
    WriteFile(local / "up", Pattern(10 * 16384));
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // Held by a pointer so that a pump can destroy it while the transfer is running; each
        // direction needs a server of its own.
        auto server = std::make_unique<FtpServerFixture>();
        // Far more than the sockets' buffers hold, so the server is still sending when it goes.
        server->PutFile("down", Pattern(32 * 1024 * 1024));
        CInternetSession session("Marovinde");
        CFtpConnection* connection = session.GetFtpConnection(server->Address(), server->User(), server->Password(), 0, true);
        DialogHarness harness;
        harness.dialog.m_nRunState = kRunRunning;
        // Worked out before the transfer, because the pointer is null once the pump has run.
        const std::string serverPath = server->ServerPath(upload ? "up" : "down");
        // Two chunks have gone by then. Of the upload's ten, eight are still to come, so it cannot
        // finish before it meets the dead connection.
        harness.view.AtPump(2, [&server] { server.reset(); });

        try {
            if (upload) {
                harness.dialog.UploadFile(connection, local / "up", serverPath, 10 * 16384);
            } else {
                harness.dialog.DownloadFile(connection, serverPath, local / "down", 32 * 1024 * 1024);
            }
            // Reached only when the transfer returns, whatever its result: even a 0 would be wrong
            // here.
            ADD_FAILURE() << "no failure raised";
        } catch (const CInternetException& failure) {
            // Sets this apart from a refusal, which returns 0 and leaves the connection fit for
            // the next file.
            EXPECT_FALSE(failure.IsConnectionUsable());
        }
        // The hidden partial file of a download has to be removed on the way out through the
        // exception as well.
        EXPECT_EQ(EntriesOf(local.Path()), (std::vector<std::string>{"up"}));
        EXPECT_EQ(harness.dialog.m_nTransferredBytes, 0);
    }
}

}  // namespace
