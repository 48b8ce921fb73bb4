// Backup and server-tree steps against a scripted server, for refusals a real server will not
// give on cue; the server's transcript shows every command the walk sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ftp/InternetSession.h"
#include "support/DialogHarness.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "support/TemporaryNames.h"

namespace {

// The commands of the walk itself: everything but the login (with its offer of TLS, which the
// scripted server refuses) and the transfer type.
std::vector<std::string> WorkCommands(const std::vector<std::string>& all)
{
    std::vector<std::string> work;
    for (const std::string& command : all) {
        // Also left out are the commands that open data connections (EPSV, PASV), the time queries
        // (MDTM) and QUIT. OPTS is not in the list, so it would show up in a test that runs in
        // UTF8 mode. LIST, CWD and PWD stay, because the tests check their order.
        if (command.starts_with("AUTH") || command.starts_with("USER") || command.starts_with("PASS") || command.starts_with("TYPE") ||
            command.starts_with("EPSV") || command.starts_with("PASV") || command == "QUIT" ||
            command == "FEAT" || command.starts_with("MDTM"))
            continue;
        work.push_back(command);
    }
    return work;
}

class BackupScriptedTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Tests that need another name mode call EnterServer again with their own value; pair 0
        // and its server folder "/top" then stay as set here.
        harness.EnterServer(server.Address(), "test", "secret");
        harness.EnterPair(0, local.Path(), "/top");
    }

    // Members are destroyed in reverse order, so the harness with its dialog goes before the
    // folder and the server it was pointed at.
    ScriptedFtpServer server;
    TempDir local;
    DialogHarness harness;
};

// In "CODE" mode "%43ON" decodes to "CON", a device name no local entry ever has: neither it
// nor the server's own "CON" (which gets no row) is removed.
TEST_F(BackupScriptedTest, DeviceNamesOnTheServerStay)
{
    server.SetListing("-rw-r--r-- 1 u g 3 Jan 01 10:00 CON\r\n"
                      "-rw-r--r-- 1 u g 3 Jan 01 10:00 %43ON\r\n"
                      "-rw-r--r-- 1 u g 3 Jan 01 10:00 gone.txt\r\n");
    WriteFile(local / "kept.txt", "k");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty());
    std::vector<std::string> removals;
    for (const std::string& command : server.Commands())
        if (command.starts_with("DELE") || command.starts_with("RMD")) removals.push_back(command);
    EXPECT_EQ(removals, (std::vector<std::string>{"DELE //gone.txt"}));
}

// A folder this run has just made holds nothing: it is entered, not listed (a listing could
// only be wrong, as a refusal would be).
TEST_F(BackupScriptedTest, AFolderJustMadeIsEnteredWithoutAListing)
{
    WriteFile(local / "new/inside.txt", "i");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(MaskTemporaryTokens(WorkCommands(server.Commands())),
              (std::vector<std::string>{"CWD /top", "PWD", "LIST -a", "MKD //new", "CWD //new", "PWD",
                                        "STOR //.inside.txt.~marovinde-*", "SIZE //.inside.txt.~marovinde-*",
                                        "RNFR //.inside.txt.~marovinde-*",
                                        "RNTO //inside.txt"}));
}

// A refused upload is tried once more after the folder is made again; the second refusal is
// the box. The same where the store's data goes ahead of the server's reply (a server whose
// greeting names vsftpd): the refusal is the store's, and leaves nothing to remove.
class RefusedUploadTest : public BackupScriptedTest, public testing::WithParamInterface<const char*> {};

TEST_P(RefusedUploadTest, IsTriedOnceMoreAfterRemakingTheFolder)
{
    server.OnGreeting([](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(220, GetParam()); });
    server.On("STOR", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(553, "Could not create file."); });
    WriteFile(local / "a.txt", "a");

    harness.dialog.OnCommand(ids::kOk);

    // The scripted server stands in "/" whatever the change, so the folder is "/".
    EXPECT_EQ(MaskTemporaryTokens(WorkCommands(server.Commands())),
              (std::vector<std::string>{"CWD /top", "PWD", "LIST -a", "STOR //.a.txt.~marovinde-*", "MKD /",
                                        "STOR //.a.txt.~marovinde-*"}));
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"PutFile Error //a.txt"}));
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"CheckDir /top", "Copy //a.txt", "End of Backup"}));
}

INSTANTIATE_TEST_SUITE_P(Greetings, RefusedUploadTest, testing::Values("Scripted server ready.", "(vsFTPd 3.0.3)"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("WaitedFor") : std::string("DataAhead");
                         });

// A server step refused: the walk shows one box naming the path and stops the run.
struct RefusalCase {
    // Serves both as the test's name suffix and as the text printed on failure, so it must be
    // unique in the suite and hold only characters GoogleTest accepts in a name.
    const char* id;
    const char* refusedVerb;
    const char* refusedArgument;  // refused only for this argument; empty: always
    const char* listing;          // the server folder's listing
    // Fills the local folder before the run. Together with the listing it decides which server
    // step the walk reaches, and so which refusal it meets.
    std::function<void(const TempDir&)> makeLocal;
    std::string box;
};

// GoogleTest finds this overload through the type's namespace, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.id; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base next to the one BackupScriptedTest already has.
class BackupRefusalTest : public BackupScriptedTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(BackupRefusalTest, ShowsOneBoxAndStops)
{
    const RefusalCase& c = GetParam();
    const std::string refused = c.refusedArgument;
    // The handler answers for the verb as a whole, so arguments that are not refused need their
    // own 250. With "CWD" and "//old", the change to "/top" succeeds and the walk gets as far as
    // the removal before it is refused.
    server.On(c.refusedVerb, [refused](ScriptedFtpServer::Session& s, const std::string& argument) {
        if (refused.empty() || argument == refused)
            s.Reply(550, "Refused.");
        else
            s.Reply(250, "OK.");
    });
    server.SetListing(c.listing);
    c.makeLocal(local);

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{c.box}));
    // A refusal ends the walk early, but the run still closes with its usual last line.
    EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
}

// The leading "-" or "d" is what makes the entry a file or a folder. Both rows carry the name
// "old", so each case chooses through makeLocal whether it is a leftover or an entry of the wrong
// kind.
const char kOldFile[] = "-rw-r--r-- 1 u g 3 Jan 01 10:00 old\r\n";
const char kOldFolder[] = "drwxr-xr-x 2 u g 0 Jan 01 10:00 old\r\n";

// With only kept.txt on the local side, "old" is a leftover; with a local "old" of the other kind,
// it must go to make room. kept.txt also keeps the pair's folder from being empty, which would
// bring up a question first. The folder cases refuse CWD because removing a folder starts by
// entering it, so the failure comes before any RMD.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupRefusalTest,
    testing::Values(
        RefusalCase{"SubFolderCannotBeMade", "MKD", "", "", [](const TempDir& d) { MakeDirs(d / "sub"); },
                    "CreateDirectory Error //sub"},
        RefusalCase{"LeftoverFileCannotBeRemoved", "DELE", "", kOldFile,
                    [](const TempDir& d) { WriteFile(d / "kept.txt", "k"); }, "Remove Error //old"},
        RefusalCase{"FileInPlaceOfAFolderCannotBeRemoved", "DELE", "", kOldFile,
                    [](const TempDir& d) { MakeDirs(d / "old"); }, "Remove Error //old"},
        RefusalCase{"LeftoverFolderCannotBeRemoved", "CWD", "//old", kOldFolder,
                    [](const TempDir& d) { WriteFile(d / "kept.txt", "k"); }, "RemoveDirectory Error //old"},
        RefusalCase{"FolderInPlaceOfAFileCannotBeRemoved", "CWD", "//old", kOldFolder,
                    [](const TempDir& d) { WriteFile(d / "old", "file"); }, "RemoveDirectory Error //old"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.id); });

// A server that lists hostile names: no walk, removal or log line ever uses them. In the
// folder being backed up the listing fails with a box naming the entry; in a folder being
// removed the removal stops before anything goes.
struct HostileNameCase {
    const char* id;
    int kanji;
    std::string topListing;    // the listing of the pair's folder
    std::string innerListing;  // the listing of its sub-folder "old", which has no local counterpart
    std::string box;
};

void PrintTo(const HostileNameCase& c, std::ostream* out) { *out << c.id; }

class HostileNameTest : public BackupScriptedTest, public testing::WithParamInterface<HostileNameCase> {};

TEST_P(HostileNameTest, IsNeverUsed)
{
    const HostileNameCase& c = GetParam();
    harness.EnterServer(server.Address(), "test", "secret", true, c.kanji);
    auto folder = std::make_shared<std::string>();
    server.On("CWD", [folder](ScriptedFtpServer::Session& s, const std::string& path) {
        *folder = path;
        s.Reply(250, "OK.");
    });
    const std::string top = c.topListing;
    const std::string inner = c.innerListing;
    server.On("LIST", [folder, top, inner](ScriptedFtpServer::Session& s, const std::string&) {
        s.SendListing(*folder == "//old" ? inner : top);
    });
    WriteFile(local / "kept.txt", "k");

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{c.box}));
    for (const std::string& command : server.Commands()) {
        EXPECT_FALSE(command.starts_with("DELE") || command.starts_with("RMD")) << command;
        EXPECT_EQ(command.find("/.."), std::string::npos) << command;
        EXPECT_FALSE(command.ends_with("/nul")) << "the name cut at its NUL";
    }
    for (const std::string& line : harness.view.LogLines()) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_EQ(line.find(".."), std::string::npos) << line;
    }
}

const char kOldDir[] = "drwxr-xr-x 2 u g 0 Jan 01 10:00 old\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileNameTest,
    testing::Values(
        HostileNameCase{"ParentInTheFolder", 1, "drwxr-xr-x 2 u g 0 Jan 01 10:00 x/..\r\n", "", "Name Error //x/.."},
        HostileNameCase{"OutOfTheFolder", 1, "-rw-r--r-- 1 u g 3 Jan 01 10:00 sub/../../x\r\n", "",
                        "Name Error //sub/../../x"},
        HostileNameCase{"EncodedParent", 0, "-rw-r--r-- 1 u g 3 Jan 01 10:00 %2e%2e\r\n", "", "Name Error //.."},
        HostileNameCase{"EncodedLineBreak", 0, "-rw-r--r-- 1 u g 3 Jan 01 10:00 a%0d%0aCopy%20x\r\n", "",
                        "Name Error //a\\x0D\\x0ACopy x"},
        HostileNameCase{"NulInTheNameCode", 0, std::string("-rw-r--r-- 1 u g 3 Jan 01 10:00 nul\0x\r\n", 39), "",
                        "Name Error //nul\\x00x"},
        HostileNameCase{"NulInTheNameSjis", 1, std::string("-rw-r--r-- 1 u g 3 Jan 01 10:00 nul\0x\r\n", 39), "",
                        "Name Error //nul\\x00x"},
        HostileNameCase{"NulInAFolderBeingRemoved", 0, kOldDir,
                        std::string("-rw-r--r-- 1 u g 3 Jan 01 10:00 nul\0x\r\n", 39), "RemoveDirectory Error //old"},
        HostileNameCase{"ParentInAFolderBeingRemoved", 1, kOldDir, "drwxr-xr-x 2 u g 0 Jan 01 10:00 x/..\r\n",
                        "RemoveDirectory Error //old"},
        HostileNameCase{"OutOfAFolderBeingRemoved", 1, kOldDir, "-rw-r--r-- 1 u g 3 Jan 01 10:00 sub/../../x\r\n",
                        "RemoveDirectory Error //old"}),
    [](const testing::TestParamInfo<HostileNameCase>& info) { return std::string(info.param.id); });

// How names travel is settled right after the login: in "UTF8" mode a server offering UTF8
// is asked for it, and a refusal changes nothing about the run.
struct AgreementCase {
    const char* id;
    int kanji;
    const char* feat;  // the FEAT reply; nullptr: FEAT is not understood (502)
    // The reply code for OPTS. It is scripted in every case but has an effect only where the
    // client asks.
    int optsCode;
    bool asked;
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.id; }

class NameAgreementTest : public BackupScriptedTest, public testing::WithParamInterface<AgreementCase> {};

TEST_P(NameAgreementTest, AsksForUtf8OnlyInUtf8ModeWhenOfferedAndGoesOnWhenRefused)
{
    const AgreementCase& c = GetParam();
    if (c.feat != nullptr) {
        const std::string feat = c.feat;
        // Send takes the whole reply with its line ends, which a multi-line FEAT answer needs;
        // Reply builds a single line from a code and a text.
        server.On("FEAT", [feat](ScriptedFtpServer::Session& s, const std::string&) { s.Send(feat); });
    }
    const int optsCode = c.optsCode;
    server.On("OPTS", [optsCode](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(optsCode, "OPTS."); });
    harness.EnterServer(server.Address(), "test", "secret", true, c.kanji);
    WriteFile(local / "a.txt", "a");

    harness.dialog.OnCommand(ids::kOk);

    // One copy is kept because the iterators below are compared with each other and so must point
    // into the same vector.
    const std::vector<std::string> commands = server.Commands();
    const auto opts = std::find(commands.begin(), commands.end(), "OPTS UTF8 ON");
    EXPECT_EQ(opts != commands.end(), c.asked);
    // The search above wants the exact spelling, while this counts every OPTS, so a repeated or
    // differently worded request fails as well.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& line) { return line.starts_with("OPTS"); }),
              c.asked ? 1 : 0);
    if (c.asked) {
        EXPECT_LT(opts, std::find(commands.begin(), commands.end(), "CWD /top")) << "before the walk";
    }
    EXPECT_TRUE(harness.view.Infos().empty());
    EXPECT_EQ(harness.view.LogLines(), (std::vector<std::string>{"CheckDir /top", "Copy //a.txt", "End of Backup"}));
    // Uploads travel under a temporary name, so finding the content under the final name shows
    // that the file was completed.
    EXPECT_EQ(server.StoredFile("//a.txt"), "a");
}

// The two replies differ only in the UTF8 line, so that line alone must decide whether OPTS is
// sent.
const char kFeatWithUtf8[] = "211-Features:\r\n EPSV\r\n UTF8\r\n SIZE\r\n211 End\r\n";
const char kFeatWithoutUtf8[] = "211-Features:\r\n EPSV\r\n SIZE\r\n211 End\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NameAgreementTest,
    testing::Values(AgreementCase{"Utf8Offered", 2, kFeatWithUtf8, 200, true},
                    AgreementCase{"Utf8OfferedButRefused", 2, kFeatWithUtf8, 501, true},
                    AgreementCase{"Utf8NotOffered", 2, kFeatWithoutUtf8, 200, false},
                    AgreementCase{"FeatNotUnderstood", 2, nullptr, 200, false},
                    AgreementCase{"CodeModeNeverAsks", 0, kFeatWithUtf8, 200, false},
                    AgreementCase{"SjisModeNeverAsks", 1, kFeatWithUtf8, 200, false}),
    [](const testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.id); });

TEST_F(BackupScriptedTest, UnreadableCurrentFolderStopsTheWalk)
{
    // Later paths are built on the folder PWD reports. Without it the walk has nothing to build on
    // and must stop before LIST, so the box names the folder that was asked for.
    server.On("PWD", [](ScriptedFtpServer::Session& s, const std::string&) { s.Reply(550, "No."); });
    WriteFile(local / "a.txt", "a");
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_EQ(harness.view.Infos(), (std::vector<std::string>{"GWD Error /top"}));
    EXPECT_EQ(WorkCommands(server.Commands()), (std::vector<std::string>{"CWD /top", "PWD"}));
}

TEST_F(BackupScriptedTest, RunStateOtherThanRunningSendsNothing)
{
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    // BackupFolder is called directly, without the button's command that normally manages the run
    // state, so the test sets the state itself and puts it back to idle afterwards.
    harness.dialog.m_nRunState = kRunStopRequested;
    EXPECT_EQ(harness.dialog.BackupFolder(0, connection, local.Path(), "/top"), 0);
    session.Close();
    // The login did reach the server, but WorkCommands filters it out, so empty means that the
    // walk itself sent nothing.
    EXPECT_TRUE(WorkCommands(server.Commands()).empty());
    EXPECT_TRUE(harness.view.LogLines().empty());
    harness.dialog.m_nRunState = kRunIdle;
}

TEST_F(BackupScriptedTest, PumpsAfterEachRowFileAndRemovalStepButNotForSkippedEntries)
{
    // Dots and a reserved name on both sides, a hidden local file: none of them pumps.
    server.SetListing("drwxr-xr-x 2 u g 0 Jan 01 2000 .\r\n"
                      "drwxr-xr-x 2 u g 0 Jan 01 2000 ..\r\n"
                      "-rw-r--r-- 1 u g 5 Jan 01 2000 keep\r\n"
                      "-rw-r--r-- 1 u g 1 Jan 01 2000 CON\r\n"
                      "-rw-r--r-- 1 u g 1 Jan 01 2000 old\r\n");
    WriteFile(local / "keep", "12345");
    // 946000000 is 24 December 1999 in UTC, about eight days before the listed 1 January 2000. The
    // five bytes written match the listed size too, and both conditions are needed for "Skip".
    SetFileTime(local / "keep", 946000000);  // before the listed day: kept
    WriteFile(local / ".hidden", "h");
    // Lower case here and upper case in the listing: the name is reserved in either spelling, so
    // it is neither uploaded nor removed.
    WriteFile(local / "con", "c");
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    // What the log ends with at each pump.
    std::vector<std::string> atPump;
    // Five pumps are expected and six are watched, so one pump too many adds an entry and fails
    // the comparison. Counting starts from PumpCount() because connecting may already have pumped.
    for (int n = 1; n <= 6; ++n)
        harness.view.AtPump(harness.view.PumpCount() + n, [&] { atPump.push_back(harness.view.LogLines().back()); });
    harness.dialog.m_nRunState = kRunRunning;

    // In the removal pass "old" comes first and logs its removal. "keep" then pumps without
    // logging anything, which is why "Remove //old" is seen twice at the end.
    EXPECT_EQ(harness.dialog.BackupFolder(0, connection, local.Path(), "/top"), 1);
    harness.dialog.m_nRunState = kRunIdle;
    session.Close();

    // Two listed rows, one local file, then the removal pass over both rows from the last.
    EXPECT_EQ(atPump, (std::vector<std::string>{"CheckDir /top", "CheckDir /top", "Skip //keep", "Remove //old",
                                                "Remove //old"}));
    EXPECT_TRUE(harness.view.Infos().empty());
}

TEST_F(BackupScriptedTest, EmptyServerFolderIsRemovedInFourSteps)
{
    // Reporting "/e" makes the walk stand in the folder it is to remove; the server's standing
    // answer "/" would lead to other paths.
    server.On("PWD", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.Send("257 \"/e\" is the current directory.\r\n");
    });
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    EXPECT_NE(harness.dialog.RemoveRemoteTree(connection, "/e"), 0);
    session.Close();
    EXPECT_EQ(WorkCommands(server.Commands()), (std::vector<std::string>{"CWD /e", "PWD", "LIST -a", "RMD /e"}));
}

TEST_F(BackupScriptedTest, TreeIsRemovedFromTheLastListedEntryToTheFirst)
{
    // /t holds a file, a folder and a file; the folder below is empty.
    std::string current = "/t";
    server.On("CWD", [&current](ScriptedFtpServer::Session& s, const std::string& path) {
        current = path;
        s.Reply(250, "OK.");
    });
    server.On("PWD", [&current](ScriptedFtpServer::Session& s, const std::string&) {
        s.Send("257 \"" + current + "\"\r\n");
    });
    server.On("LIST", [&current](ScriptedFtpServer::Session& s, const std::string&) {
        if (current != "/t") {
            s.SendListing("");
            return;
        }
        s.SendListing("-rw-r--r-- 1 u g 1 Jan 01 10:00 first\r\n"
                      "drwxr-xr-x 2 u g 0 Jan 01 10:00 dir\r\n"
                      "-rw-r--r-- 1 u g 1 Jan 01 10:00 last\r\n");
    });
    CInternetSession session("Marovinde");
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    EXPECT_NE(harness.dialog.RemoveRemoteTree(connection, "/t"), 0);
    session.Close();
    std::vector<std::string> work;
    for (const std::string& command : WorkCommands(server.Commands()))
        if (!command.starts_with("LIST")) work.push_back(command);
    EXPECT_EQ(work, (std::vector<std::string>{"CWD /t", "PWD", "DELE /t/last", "CWD /t/dir", "PWD", "RMD /t/dir",
                                              "DELE /t/first", "RMD /t"}));
}

}  // namespace
