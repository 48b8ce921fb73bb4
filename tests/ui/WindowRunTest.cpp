// Whole runs through the real window against a real FTP server: the user types the settings,
// ticks a pair and presses the buttons; the commands run from the event loop as they do in
// the program, and the server's disk, the local disk, the log, the boxes and the profile show
// what came of them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "MainWindowFixture.h"
#include "QtTestSupport.h"
#include "app/AboutDlg.h"
#include "platform/ProfileFile.h"
#include "sync/KeptVersions.h"
#include "support/FtpServer.h"
#include "support/LoopbackPort.h"
#include "support/TemporaryNames.h"

namespace {
namespace fs = std::filesystem;

constexpr char kFolder[] = "<folder>";
// Long enough for any run here; reached only when a command never returns.
constexpr int kRunBoundMs = 120000;
// Local files are older than anything the server stamps, so a restore finds them current.
constexpr long long kLocalFileTime = 1600000000;  // 2020-09-13

// Every entry under a folder, by relative path of raw bytes: a file's content, or kFolder.
std::map<std::string, std::string> TreeOnDisk(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().native().substr(root.size() + 1);
        tree[relative] = entry.is_directory() ? kFolder : ReadFile(entry.path().native());
    }
    return tree;
}

void MakeTree(const std::string& root, const std::map<std::string, std::string>& tree)
{
    MakeDirs(root);
    for (const auto& [relative, content] : tree) {
        const std::string path = root + "/" + relative;
        if (content == kFolder) {
            MakeDirs(path);
        } else {
            WriteFile(path, content);
            SetFileTime(path, kLocalFileTime);
        }
    }
}

std::vector<std::string> Lines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(log.substr(start, end - start));
    if (!log.empty()) lines.push_back(log.substr(start));
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string BinaryContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
}

// Types as a user does: plain characters key by key, Japanese ones committed by the input
// method (a key press carries Latin-1 text only).
void TypeText(QWidget& edit, const std::string& utf8)
{
    edit.setFocus();
    for (const QChar c : QString::fromUtf8(utf8)) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(&edit, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(&edit, &commit);
        }
    }
}

struct SeenBox {
    std::string caption;
    std::string text;
    bool operator==(const SeenBox&) const = default;
};

void PrintTo(const SeenBox& box, std::ostream* out) { *out << "[" << box.caption << "] " << box.text; }

// Answers every message box that opens while it lives, from the box's own event loop, and
// notes what each said: a question gets the given answer, an information box its OK. So a box
// nobody expected is seen in the test's result instead of holding the run.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton questionAnswer) : m_questionAnswer(questionAnswer)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { AnswerOpenBox(); });
        m_timer.start();
    }

    std::vector<SeenBox> seen;

private:
    void AnswerOpenBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        seen.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
        QAbstractButton* answer = box->button(m_questionAnswer);
        if (answer == nullptr) answer = box->button(QMessageBox::Ok);
        QTest::mouseClick(answer, Qt::LeftButton);
    }

    QMessageBox::StandardButton m_questionAnswer;
    QTimer m_timer;
};

// The main window on its own profile, a local folder, and what the user does to them.
class WindowRun : public ::testing::Test {
protected:
    template <class Widget = QWidget>
    Widget& Control(int id)
    {
        return window.Control<Widget>(id);
    }

    void TypeInto(int id, const std::string& text)
    {
        TypeText(Control(id), text);
        ASSERT_EQ(Control<QLineEdit>(id).text().toStdString(), text);
    }

    // Server, user, password and the coding picked from the list by its first letter.
    void EnterServer(const std::string& address, const std::string& user, const std::string& password,
                     Qt::Key coding)
    {
        TypeInto(ids::kServer, address);
        TypeInto(ids::kUser, user);
        TypeInto(ids::kPassword, password);
        auto& list = Control<QComboBox>(ids::kKanji);
        list.setFocus();
        QTest::keyClick(&list, coding);
    }

    void EnterPair(int pair, const std::string& localFolder, const std::string& serverFolder)
    {
        QTest::mouseClick(&Control<QCheckBox>(ids::Check(pair)), Qt::LeftButton);
        ASSERT_TRUE(Control<QCheckBox>(ids::Check(pair)).isChecked());
        TypeInto(ids::Local(pair), localFolder);
        TypeInto(ids::Remote(pair), serverFolder);
    }

    // The user's action is dispatched by the event loop, as the program's own loop would;
    // returns once the command it started has returned.
    void UserDoes(const std::function<void()>& action)
    {
        bool returned = false;
        QTimer::singleShot(0, &window.view, [&] {
            action();
            returned = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return returned; }, kRunBoundMs));
    }

    void PressEnterIn(int id)
    {
        UserDoes([this, id] {
            Control(id).setFocus();
            QTest::keyClick(&Control(id), Qt::Key_Return);
        });
    }

    void Press(int id)
    {
        UserDoes([this, id] { QTest::mouseClick(&Control(id), Qt::LeftButton); });
    }

    std::vector<std::string> LogLines() { return Lines(window.view.GetText(ids::kLog)); }

    void ExpectServerControlsEnabled(bool enabled)
    {
        for (int id : {ids::kServer, ids::kUser, ids::kPassword, ids::kPassive, ids::kKanji}) {
            EXPECT_EQ(Control(id).isEnabled(), enabled) << id;
        }
    }

    TempDir local;
    OpenWindow<CBackupDlg, QtDialogView> window;
    BoxAnswerer boxes{QMessageBox::No};
};

class WindowRunOnServer : public WindowRun {
protected:
    FtpServerFixture server;
};

// A small tree with names that test the coding: two-byte characters (ソ and 表 end in the
// byte of a backslash), half-width katakana, a space, "%", deep and empty folders.
const std::map<std::string, std::string> kLocalTree = {
    {"日本語.txt", "こんにちは\n"},
    {"ソース", kFolder},
    {"ソース/表.csv", "a,b\r\n1,2\r\n"},
    {"ｶﾀｶﾅ 名前%.dat", std::string("\0\x01\xff\r\n", 5)},
    {"写真", kFolder},
    {"写真/深い", kFolder},
    {"写真/深い/ファイル.bin", BinaryContent(40000)},
    {"empty", kFolder},
};
const std::string kServerFolder = "/バックアップ/今日";

struct CodingCase {
    const char* id;
    Qt::Key key;  // picks the coding from the list
    int kanji;
    // kServerFolder and kLocalTree's names as the server's disk holds them.
    std::string serverFolder;
    std::map<std::string, std::string> serverNames;
    // Entries only this coding can name (no code page 932 form), held by the server as they are.
    std::map<std::string, std::string> onlyThisCodingNames = {};
};

const CodingCase kCodingCases[] = {
    {"SJIS", Qt::Key_S, 1, "\x83\x6f\x83\x62\x83\x4e\x83\x41\x83\x62\x83\x76/\x8d\xa1\x93\xfa",
     {{"日本語.txt", "\x93\xfa\x96\x7b\x8c\xea.txt"},
      {"ソース", "\x83\x5c\x81\x5b\x83\x58"},
      {"ソース/表.csv", "\x83\x5c\x81\x5b\x83\x58/\x95\x5c.csv"},
      {"ｶﾀｶﾅ 名前%.dat", "\xb6\xc0\xb6\xc5 \x96\xbc\x91\x4f%.dat"},
      {"写真", "\x8e\xca\x90\x5e"},
      {"写真/深い", "\x8e\xca\x90\x5e/\x90\x5b\x82\xa2"},
      {"写真/深い/ファイル.bin", "\x8e\xca\x90\x5e/\x90\x5b\x82\xa2/\x83\x74\x83\x40\x83\x43\x83\x8b.bin"},
      {"empty", "empty"}}},
    {"CODE", Qt::Key_C, 0, "%83%6f%83%62%83%4e%83%41%83%62%83%76/%8d%a1%93%fa",
     {{"日本語.txt", "%93%fa%96%7b%8c%ea.txt"},
      {"ソース", "%83%5c%81%5b%83%58"},
      {"ソース/表.csv", "%83%5c%81%5b%83%58/%95%5c.csv"},
      {"ｶﾀｶﾅ 名前%.dat", "%b6%c0%b6%c5%20%96%bc%91%4f%25.dat"},
      {"写真", "%8e%ca%90%5e"},
      {"写真/深い", "%8e%ca%90%5e/%90%5b%82%a2"},
      {"写真/深い/ファイル.bin", "%8e%ca%90%5e/%90%5b%82%a2/%83%74%83%40%83%43%83%8b.bin"},
      {"empty", "empty"}}},
    {"UTF8", Qt::Key_U, 2, "バックアップ/今日",
     {{"日本語.txt", "日本語.txt"},
      {"ソース", "ソース"},
      {"ソース/表.csv", "ソース/表.csv"},
      {"ｶﾀｶﾅ 名前%.dat", "ｶﾀｶﾅ 名前%.dat"},
      {"写真", "写真"},
      {"写真/深い", "写真/深い"},
      {"写真/深い/ファイル.bin", "写真/深い/ファイル.bin"},
      {"empty", "empty"}},
     {{"café.txt", "crème"}, {"smile😀", kFolder}, {"smile😀/表 😀.txt", "emoji"}}},
};

const CodingCase& SjisMode() { return kCodingCases[0]; }
const CodingCase& CodeMode() { return kCodingCases[1]; }
const CodingCase& Utf8Mode() { return kCodingCases[2]; }

// The whole server tree a backup of kLocalTree into kServerFolder leaves, its two folders included.
std::map<std::string, std::string> ExpectedMirror(const CodingCase& coding)
{
    const std::string& folder = coding.serverFolder;
    std::map<std::string, std::string> mirror = {{folder.substr(0, folder.find('/')), kFolder}, {folder, kFolder}};
    for (const auto& [localName, content] : kLocalTree)
        mirror[folder + "/" + coding.serverNames.at(localName)] = content;
    return mirror;
}

class WindowBackupTest : public WindowRunOnServer, public ::testing::WithParamInterface<CodingCase> {};

std::string CodingName(const ::testing::TestParamInfo<CodingCase>& info) { return info.param.id; }
}  // namespace

TEST_P(WindowBackupTest, EnterMirrorsTheTreeLogsTheRunAndKeepsTheSettings)
{
    const CodingCase& coding = GetParam();
    const std::string localFolder = local / "元データ";
    MakeTree(localFolder, kLocalTree);
    EnterServer(server.Address(), server.User(), server.Password(), coding.key);
    EnterPair(0, localFolder, kServerFolder);

    bool lockedWhileCopying = true;
    const QObject watching;  // ends the watch before what it writes to is gone
    QObject::connect(&Control<QProgressBar>(ids::kFileBar), &QProgressBar::valueChanged, &watching, [&] {
        lockedWhileCopying = lockedWhileCopying && !Control(ids::kServer).isEnabled() &&
                             !Control(ids::kPassword).isEnabled() && !Control(ids::kKanji).isEnabled();
    });
    PressEnterIn(ids::Remote(0));

    EXPECT_EQ(TreeOnDisk(server.Root()), ExpectedMirror(coding));
    const std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "CheckDir /バックアップ/今日");
    EXPECT_TRUE(Contains(log, "Copy /バックアップ/今日/ｶﾀｶﾅ 名前%.dat"));
    EXPECT_TRUE(Contains(log, "CheckDir /バックアップ/今日/写真/深い"));
    EXPECT_EQ(log.back(), "End of Backup");
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(lockedWhileCopying);
    ExpectServerControlsEnabled(true);

    // The profile holds what was typed, the password only in protected form.
    const std::string profilePath = window.dialog.ProfilePath();
    const ProfileFile profile(profilePath);
    EXPECT_EQ(profile.GetString("Server", "Name", ""), server.Address());
    EXPECT_EQ(profile.GetString("Server", "User", ""), server.User());
    EXPECT_EQ(profile.GetInt("Server", "Kanji", -1), coding.kanji);
    EXPECT_EQ(profile.GetInt("Folder0", "Check", -1), 1);
    EXPECT_EQ(profile.GetString("Folder0", "Local", ""), localFolder);
    EXPECT_EQ(profile.GetString("Folder0", "Remote", ""), kServerFolder);
    EXPECT_EQ(profile.GetString("Server", "Pass", "").rfind("enc1:", 0), 0u);
    EXPECT_EQ(ReadFile(profilePath).find(server.Password()), std::string::npos);

    // A window opened later on the same profile shows the same settings.
    QtDialogView later;
    CBackupDlg laterDialog(later, window.dialog.Environment());
    later.Attach(laterDialog);
    later.InitDialog();
    EXPECT_EQ(later.GetText(ids::kPassword), server.Password());
    EXPECT_EQ(later.GetText(ids::kServer), server.Address());
    EXPECT_EQ(later.GetListIndex(ids::kKanji), coding.kanji);
    EXPECT_EQ(later.GetText(ids::Remote(0)), kServerFolder);
}

INSTANTIATE_TEST_SUITE_P(Codings, WindowBackupTest, ::testing::ValuesIn(kCodingCases), CodingName);

// The server's own clock and its way of listing times decide nothing: vsftpd lists in GMT
// with LIST only, pyftpdlib and pure-ftpd give exact UTC times by MLSD (pure-ftpd lists in
// the zone it runs in), and the window may run in Tokyo or in UTC (the suite runs under
// both). Nor does the coding: "CODE" names every server takes (pure-ftpd refuses some code
// page 932 bytes), "SJIS" runs on the servers that keep raw bytes, "UTF8" also names what
// code page 932 cannot.
struct ServerTimesCase {
    const char* id;
    FtpServerFixture::Kind kind;
    const CodingCase& coding;
};

void PrintTo(const ServerTimesCase& testCase, std::ostream* out) { *out << testCase.id; }

class WindowServerTimesTest : public WindowRun, public ::testing::WithParamInterface<ServerTimesCase> {
protected:
    void SetUp() override
    {
        const std::string why = FtpServerFixture::Unavailable(GetParam().kind);
        if (!why.empty()) GTEST_SKIP() << why;
        server = std::make_unique<FtpServerFixture>(GetParam().kind);
    }

    // The local tree of the run and the server's disk it should leave under "times".
    std::map<std::string, std::string> LocalTree() const
    {
        std::map<std::string, std::string> tree = kLocalTree;
        tree.insert(GetParam().coding.onlyThisCodingNames.begin(), GetParam().coding.onlyThisCodingNames.end());
        return tree;
    }
    std::map<std::string, std::string> ServerTree() const
    {
        const CodingCase& coding = GetParam().coding;
        std::map<std::string, std::string> tree = coding.onlyThisCodingNames;
        for (const auto& [localName, content] : kLocalTree) tree[coding.serverNames.at(localName)] = content;
        return tree;
    }

    std::unique_ptr<FtpServerFixture> server;
};

std::string ServerTimesName(const ::testing::TestParamInfo<ServerTimesCase>& info) { return info.param.id; }

TEST_P(WindowServerTimesTest, ASecondBackupCopiesNothingAndARestoreOfTheUnchangedFolderAsksNothing)
{
    const CodingCase& coding = GetParam().coding;
    const std::map<std::string, std::string> tree = LocalTree();
    const auto files = std::count_if(tree.begin(), tree.end(), [](const auto& entry) { return entry.second != kFolder; });
    const std::string localFolder = local / "data";
    MakeTree(localFolder, tree);
    EnterServer(server->Address(), server->User(), server->Password(), coding.key);
    EnterPair(0, localFolder, server->ServerPath("times"));
    Press(ids::kOk);
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text;
    ASSERT_TRUE(Contains(LogLines(), "Copy " + server->ServerPath("times") + "/日本語.txt"));
    EXPECT_EQ(TreeOnDisk(server->DiskPath("times")), ServerTree());

    const std::size_t firstRun = LogLines().size();
    Press(ids::kOk);
    const std::vector<std::string> all = LogLines();
    const std::vector<std::string> second(all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end());
    for (const std::string& line : second)
        EXPECT_FALSE(line.starts_with("Copy ")) << "second backup: " << line;
    EXPECT_EQ(std::count_if(second.begin(), second.end(), [](const std::string& line) { return line.starts_with("Skip "); }),
              files);

    Press(ids::kRestore);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text;
    for (const std::string& line : LogLines())
        EXPECT_FALSE(line.starts_with("Copy ") || line.starts_with("Remove")) << "restore: " << line;
    EXPECT_EQ(TreeOnDisk(localFolder), tree);

    // Into an empty folder, a restore brings every entry back byte for byte, asking nothing.
    const std::string emptyFolder = local / "restored";
    MakeDirs(emptyFolder);
    QTest::mouseClick(&Control<QCheckBox>(ids::Check(0)), Qt::LeftButton);
    ASSERT_FALSE(Control<QCheckBox>(ids::Check(0)).isChecked());
    EnterPair(1, emptyFolder, server->ServerPath("times"));
    Press(ids::kRestore);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text;
    EXPECT_EQ(TreeOnDisk(emptyFolder), tree);
    EXPECT_EQ(LogLines().back(), "End of Restor");
    QTest::mouseClick(&Control<QCheckBox>(ids::Check(1)), Qt::LeftButton);
    QTest::mouseClick(&Control<QCheckBox>(ids::Check(0)), Qt::LeftButton);
    ASSERT_TRUE(Control<QCheckBox>(ids::Check(0)).isChecked());
    ASSERT_FALSE(Control<QCheckBox>(ids::Check(1)).isChecked());

    // A same-size edit made after the upload, within the minute of the server's copy, is
    // backed up (a second later, so that even an exact time tells the two apart). Never on
    // the last second of a minute: a listed minute's copy stands for that second, and a local
    // file of that very time reads as the one a restore stamped.
    const std::string edited = localFolder + "/日本語.txt";
    WriteFile(edited, std::string(ReadFile(edited).size(), 'x'));
    long long editTime = static_cast<long long>(std::time(nullptr)) + 1;
    if (editTime % 60 == 59) ++editTime;
    SetFileTime(edited, editTime);
    Press(ids::kOk);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(Contains(LogLines(), "Copy " + server->ServerPath("times") + "/日本語.txt"));
    EXPECT_EQ(ReadFile(server->DiskPath("times/" + coding.serverNames.at("日本語.txt"))), ReadFile(edited));
}

using Kind = FtpServerFixture::Kind;
INSTANTIATE_TEST_SUITE_P(Servers, WindowServerTimesTest,
                         ::testing::Values(ServerTimesCase{"pyftpdlib_CODE", Kind::Pyftpdlib, CodeMode()},
                                           ServerTimesCase{"vsftpd_CODE", Kind::Vsftpd, CodeMode()},
                                           ServerTimesCase{"pureftpd_CODE", Kind::PureFtpd, CodeMode()},
                                           ServerTimesCase{"pyftpdlib_SJIS", Kind::Pyftpdlib, SjisMode()},
                                           ServerTimesCase{"vsftpd_SJIS", Kind::Vsftpd, SjisMode()},
                                           ServerTimesCase{"pyftpdlib_UTF8", Kind::Pyftpdlib, Utf8Mode()},
                                           ServerTimesCase{"vsftpd_UTF8", Kind::Vsftpd, Utf8Mode()},
                                           ServerTimesCase{"pureftpd_UTF8", Kind::PureFtpd, Utf8Mode()},
                                           ServerTimesCase{"proftpd_CODE", Kind::ProFtpd, CodeMode()},
                                           ServerTimesCase{"proftpd_UTF8", Kind::ProFtpd, Utf8Mode()}),
                         ServerTimesName);

// vsftpd with use_localtime=YES gives its local time (UTC+9) in LIST and in MDTM alike:
// with every file older than nine hours, nothing it lists tells it from a GMT server. Each
// backup's own probe file shows that clock, so a same-size edit made two hours after the
// upload is copied, and no probe file stays behind; stock vsftpd (GMT) reads the same. The
// window may run in Tokyo or in UTC (the suite runs under both).
class WindowServerClockTest : public WindowRun, public ::testing::WithParamInterface<FtpServerFixture::Times> {
protected:
    void SetUp() override
    {
        const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Vsftpd);
        if (!why.empty()) GTEST_SKIP() << why;
        server = std::make_unique<FtpServerFixture>(FtpServerFixture::Kind::Vsftpd, GetParam());
    }
    std::unique_ptr<FtpServerFixture> server;
};

TEST_P(WindowServerClockTest, AnEditMadeWithinNineHoursOfAnOldUploadIsBackedUp)
{
    const std::string localFolder = local / "data";
    MakeTree(localFolder, {{"file.txt", "abcde"}});
    EnterServer(server->Address(), server->User(), server->Password(), Qt::Key_C);
    EnterPair(0, localFolder, server->ServerPath("times"));
    Press(ids::kOk);
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text;
    ASSERT_TRUE(Contains(LogLines(), "Copy " + server->ServerPath("times") + "/file.txt"));

    // The upload twelve hours ago, the local file as it was then.
    const std::time_t uploaded = std::time(nullptr) - 12 * 3600;
    server->SetModified("times/file.txt", uploaded);
    SetFileTime(localFolder + "/file.txt", static_cast<long long>(uploaded) - 60);
    std::size_t before = LogLines().size();
    Press(ids::kOk);
    std::vector<std::string> log = LogLines();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
              (std::vector<std::string>{"CheckDir " + server->ServerPath("times"),
                                        "Skip " + server->ServerPath("times") + "/file.txt", "End of Backup"}));

    WriteFile(localFolder + "/file.txt", "edcba");
    SetFileTime(localFolder + "/file.txt", static_cast<long long>(uploaded) + 2 * 3600);
    before = log.size();
    Press(ids::kOk);
    EXPECT_TRUE(boxes.seen.empty());
    log = LogLines();
    // The copy it replaced is kept, under the run's start.
    const std::string run = ".marovinde-history/" + RunFolderName(window.dialog.m_nRunStart);
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
              (std::vector<std::string>{"CheckDir " + server->ServerPath("times"),
                                        "Copy " + server->ServerPath("times") + "/file.txt",
                                        "Kept as " + server->ServerPath("times/" + run + "/file.txt"), "End of Backup"}));
    EXPECT_EQ(TreeOnDisk(server->Root()), (std::map<std::string, std::string>{{"times", kFolder},
                                                                             {"times/file.txt", "edcba"},
                                                                             {"times/.marovinde-history", kFolder},
                                                                             {"times/" + run, kFolder},
                                                                             {"times/" + run + "/file.txt", "abcde"}}));
}

INSTANTIATE_TEST_SUITE_P(Clocks, WindowServerClockTest,
                         ::testing::Values(FtpServerFixture::Times::Gmt, FtpServerFixture::Times::TokyoLocalTime),
                         [](const ::testing::TestParamInfo<FtpServerFixture::Times>& info) {
                             return std::string(info.param == FtpServerFixture::Times::Gmt ? "Gmt" : "TokyoLocalTime");
                         });

TEST_F(WindowRunOnServer, RestoreBringsBackDeletedEntriesAndANoKeepsTheNewerLocalFile)
{
    const std::string localFolder = local / "元データ";
    MakeTree(localFolder, kLocalTree);
    EnterServer(server.Address(), server.User(), server.Password(), CodeMode().key);
    EnterPair(0, localFolder, kServerFolder);
    PressEnterIn(ids::kPassword);
    ASSERT_EQ(LogLines().back(), "End of Backup");
    const std::map<std::string, std::string> serverAfterBackup = TreeOnDisk(server.Root());

    fs::remove(localFolder + "/日本語.txt");
    fs::remove_all(localFolder + "/ソース");
    Press(ids::kRestore);

    EXPECT_EQ(TreeOnDisk(localFolder), kLocalTree);
    std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "CheckDir " + localFolder);  // the backup's lines were cleared
    EXPECT_TRUE(Contains(log, "Copy " + localFolder + "/ソース/表.csv"));
    EXPECT_EQ(log.back(), "End of Restor");
    EXPECT_TRUE(boxes.seen.empty());
    ExpectServerControlsEnabled(true);

    // A local file made newer than the server's copy is kept when the user answers No.
    const std::string edited = localFolder + "/写真/深い/ファイル.bin";
    const std::string serverCopy =
        server.Root() + "/" + CodeMode().serverFolder + "/" + CodeMode().serverNames.at("写真/深い/ファイル.bin");
    struct stat serverCopyInfo {};
    ASSERT_EQ(stat(serverCopy.c_str(), &serverCopyInfo), 0);
    WriteFile(edited, "edited here");
    SetFileTime(edited, serverCopyInfo.st_mtime + 3600);
    Press(ids::kRestore);

    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption, "Warning");
    EXPECT_EQ(boxes.seen[0].text.rfind("サーバーより新しいファイルがあります\n", 0), 0u) << boxes.seen[0].text;
    EXPECT_TRUE(boxes.seen[0].text.ends_with("\n\n" + edited)) << boxes.seen[0].text;
    EXPECT_EQ(ReadFile(edited), "edited here");
    log = LogLines();
    EXPECT_TRUE(Contains(log, "Skip " + edited));
    EXPECT_EQ(log.back(), "End of Restor");
    EXPECT_EQ(TreeOnDisk(server.Root()), serverAfterBackup);
}

TEST_F(WindowRunOnServer, ExitDuringACopyStopsTheRunAndASecondExitEndsTheDialog)
{
    const std::string firstFolder = local / "first";
    const std::string secondFolder = local / "second";
    MakeTree(firstFolder, {{"大きい.bin", BinaryContent(2 * 1024 * 1024)}});
    MakeTree(secondFolder, {{"small.txt", "small"}});
    EnterServer(server.Address(), server.User(), server.Password(), Qt::Key_S);
    EnterPair(0, firstFolder, "/大");
    EnterPair(1, secondFolder, "/second");

    // Exit is pressed once, as soon as the big file's bar moves.
    int exitPresses = 0;
    const QObject watching;  // ends the watch before what it writes to is gone
    QObject::connect(&Control<QProgressBar>(ids::kFileBar), &QProgressBar::valueChanged, &watching, [&](int value) {
        if (value <= 0 || exitPresses > 0) return;
        ++exitPresses;
        QTimer::singleShot(0, &window.view, [this] { QTest::mouseClick(&Control(ids::kCancel), Qt::LeftButton); });
    });
    PressEnterIn(ids::Remote(1));

    EXPECT_EQ(exitPresses, 1);
    // The partial copy is gone, nothing else was removed, and the second pair never started.
    EXPECT_EQ(MaskTemporaryTokens(LogLines()),
              (std::vector<std::string>{"CheckDir /大", "Copy /大/大きい.bin", "Abort Remove /大/.大きい.bin.~marovinde-*",
                                        "End of Backup"}));
    EXPECT_EQ(TreeOnDisk(server.Root()), (std::map<std::string, std::string>{{"\x91\xe5", kFolder}}));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(window.view.isVisible());
    ExpectServerControlsEnabled(true);

    TypeInto(ids::Remote(2), "/後で");
    Press(ids::kCancel);
    EXPECT_FALSE(window.view.isVisible());
    EXPECT_EQ(window.view.result(), ids::kCancel);
    EXPECT_EQ(ProfileFile(window.dialog.ProfilePath()).GetString("Folder2", "Remote", ""), "/後で");
}

TEST_F(WindowRunOnServer, TheAboutBoxChosenDuringACopyHoldsTheRunUntilItCloses)
{
    const std::string folder = local / "data";
    MakeTree(folder, {{"大きい.bin", BinaryContent(2 * 1024 * 1024)}});
    EnterServer(server.Address(), server.User(), server.Password(), Qt::Key_S);
    EnterPair(0, folder, "/about");

    // Once the copy's bar moves, the window's menu is asked for and its About entry chosen.
    int barMoves = 0;
    int movesWhenOpened = -1;
    int movesWhenClosed = -1;
    const QObject watching;  // ends the watch before what it writes to is gone
    QObject::connect(&Control<QProgressBar>(ids::kFileBar), &QProgressBar::valueChanged, &watching, [&](int value) {
        ++barMoves;
        if (value <= 0 || movesWhenOpened >= 0) return;
        movesWhenOpened = 0;
        QTimer::singleShot(0, &window.view, [this] {
            QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), window.view.mapToGlobal(QPoint()));
            QApplication::sendEvent(&window.view, &request);
        });
    });
    WindowWatcher watcher;
    watcher.OnOpen<QMenu>([&](QMenu& menu) {
        watcher.OnOpen<CAboutDlg>([&](CAboutDlg& about) {
            movesWhenOpened = barMoves;
            // The box stays open over several turns of its own loop before it is closed.
            QTimer::singleShot(100, &about, [&] {
                movesWhenClosed = barMoves;
                about.accept();
            });
        });
        QTest::keyClick(&menu, Qt::Key_A);
    });
    PressEnterIn(ids::Remote(0));

    ASSERT_GT(movesWhenOpened, 0);
    EXPECT_EQ(movesWhenClosed, movesWhenOpened);
    EXPECT_GT(barMoves, movesWhenClosed);  // the copy went on after the box had closed
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"CheckDir /about", "Copy /about/大きい.bin", "End of Backup"}));
    EXPECT_EQ(ReadFile(server.Root() + "/about/\x91\xe5\x82\xab\x82\xa2.bin"), BinaryContent(2 * 1024 * 1024));
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(WindowRun, ARefusedConnectionShowsOneBoxWithItsTextAndClosesTheRun)
{
    const std::string localFolder = local / "data";
    MakeTree(localFolder, {{"a.txt", "a"}});
    const RefusingLoopbackPort refusing;
    const std::string address = "127.0.0.1:" + std::to_string(refusing.Port());
    EnterServer(address, "test", "secret", Qt::Key_C);
    EnterPair(0, localFolder, "/backup");
    PressEnterIn(ids::Local(0));

    EXPECT_EQ(boxes.seen, (std::vector<SeenBox>{{"Marovinde", "接続を拒否されました (" + address + ")"}}));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"End of Backup"});
    ExpectServerControlsEnabled(true);
    EXPECT_TRUE(window.view.isVisible());
}

// Qt moves the focus off a control it disables. After a run the control that had it has it
// again, so that a Space typed next does not tick pair 1's check box.
TEST_F(WindowRun, AfterARunTheFocusIsBackOnTheControlThatHadIt)
{
    for (int id : {ids::kServer, ids::kUser, ids::kPassword, ids::kPassive, ids::kKanji}) {
        SCOPED_TRACE(id);
        // No usable pair: a run that only locks the server controls and unlocks them again.
        UserDoes([this, id] {
            Control(id).setFocus();
            window.dialog.OnOK();
        });
        ASSERT_EQ(LogLines().back(), "End of Backup");
        EXPECT_EQ(window.view.focusWidget(), &Control(id));
        QTest::keyClick(window.view.focusWidget(), Qt::Key_Space);
        EXPECT_FALSE(Control<QCheckBox>(ids::Check(0)).isChecked());
    }

    // Put somewhere else by the user during the run, the focus stays there.
    UserDoes([this] {
        Control(ids::kServer).setFocus();
        QTimer::singleShot(0, &window.view, [this] { Control(ids::kLog).setFocus(); });
        window.dialog.OnOK();
    });
    EXPECT_EQ(window.view.focusWidget(), &Control(ids::kLog));
    EXPECT_TRUE(boxes.seen.empty());
}
