// How the window's buttons, keys, close box and context menu reach the dialog's logic.
#include <algorithm>
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "MainWindowFixture.h"
#include "QtTestSupport.h"
#include "app/AboutDlg.h"
#include "ui/LogPane.h"

namespace {
std::vector<int> EditIds()
{
    std::vector<int> edits = {ids::kServer, ids::kUser, ids::kPassword, ids::kTotal, ids::kChecked,
                              ids::kRemain, ids::kSpeed, ids::kLog};
    for (int pair = 0; pair < kPairs; ++pair) {
        edits.push_back(ids::Local(pair));
        edits.push_back(ids::Remote(pair));
    }
    return edits;
}

std::vector<int> ButtonIds()
{
    std::vector<int> buttons = {ids::kOk, ids::kCancel, ids::kRestore};
    for (int pair = 0; pair < kPairs; ++pair) buttons.push_back(ids::Browse(pair));
    return buttons;
}

// The entries of a menu, a separator written as "-".
std::vector<std::string> Entries(const QMenu& menu)
{
    std::vector<std::string> entries;
    for (QAction* action : menu.actions()) entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return entries;
}

const std::string kAboutEntry = "Marovinde のﾊﾞｰｼﾞｮﾝ情報(&A)...";
const std::string kOptionsEntry = "オプション(&O)...";
const std::string kLogFolderEntry = "ログフォルダを開く(&L)";

// Takes the place of the desktop's file manager: notes each folder it is asked to show.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    Q_INVOKABLE void Open(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }
    std::vector<std::string> opened;
};

// What a context-menu request on the main window showed, and the About box it led to.
struct MenuVisit {
    std::vector<std::string> entries;
    std::string aboutCaption;
};

// Chooses the About entry as soon as the menu opens, and closes the About box. In the
// window's own menu its mnemonic does it. An edit's menu has a second "(&A)" entry
// (すべて選択), which A would pick first (or never leave, while it is disabled); there the
// About entry, the last one, is reached with the arrow keys.
void ChooseAboutWhenTheMenuOpens(WindowWatcher& watcher, MenuVisit& visit)
{
    watcher.OnOpen<QMenu>([&visit, &watcher](QMenu& menu) {
        visit.entries = Entries(menu);
        watcher.OnOpen<CAboutDlg>([&visit](CAboutDlg& about) {
            visit.aboutCaption = about.windowTitle().toStdString();
            about.accept();
        });
        const auto mnemonicA = std::count_if(visit.entries.begin(), visit.entries.end(),
                                             [](const std::string& entry) { return entry.find("(&A)") != std::string::npos; });
        if (mnemonicA == 1) {
            QTest::keyClick(&menu, Qt::Key_A);
        } else {
            QTest::keyClick(&menu, Qt::Key_Up);
            QTest::keyClick(&menu, Qt::Key_Return);
        }
    });
}

// An entry's text without its shortcut ("元に戻す(&U)\tCtrl+Z").
std::vector<std::string> WithoutShortcuts(std::vector<std::string> entries)
{
    for (std::string& entry : entries) entry = entry.substr(0, entry.find('\t'));
    return entries;
}

void SendKey(QWidget& target, QEvent::Type type, Qt::Key key, bool autoRepeat)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(&target, &event);
}

void SendContextMenuRequest(QWidget& target, QContextMenuEvent::Reason reason)
{
    const QPoint centre = target.rect().center();
    QContextMenuEvent request(reason, centre, target.mapToGlobal(centre));
    QApplication::sendEvent(&target, &request);
}
}  // namespace

TEST(CommandRoutingTest, EveryButtonSendsItsOwnCommand)
{
    OpenWindow<RecordingDialog, RecordingView> window;
    for (int id : ButtonIds()) QTest::mouseClick(window.view.Control(id), Qt::LeftButton);
    EXPECT_EQ(window.view.sent, ButtonIds());
}

TEST(CommandRoutingTest, EnterInAnyEditStartsABackup)
{
    OpenWindow<> window;
    for (int id : EditIds()) {
        SCOPED_TRACE(id);
        window.dialog.commands.clear();
        QWidget* edit = window.view.Control(id);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(window.dialog.commands, std::vector<int>{ids::kOk});
    }
}

TEST(CommandRoutingTest, EnterOnTheFocusedExitButtonPressesExitNotBackup)
{
    OpenWindow<> window;
    QWidget* exitButton = window.view.Control(ids::kCancel);
    exitButton->setFocus();
    QTest::keyClick(exitButton, Qt::Key_Return);
    EXPECT_EQ(window.dialog.commands, std::vector<int>{ids::kCancel});
}

TEST(CommandRoutingTest, EnterOnTheStartingFocusStartsABackup)
{
    OpenWindow<> window;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(window.dialog.commands, std::vector<int>{ids::kOk});
}

TEST(CommandRoutingTest, EscSendsExit)
{
    OpenWindow<> window;
    QWidget* edit = window.view.Control(ids::Local(2));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(window.dialog.commands, std::vector<int>{ids::kCancel});
    EXPECT_TRUE(window.view.isVisible());
}

TEST(CommandRoutingTest, TheCloseBoxSendsExitAndLeavesTheWindowOpen)
{
    OpenWindow<> window;
    EXPECT_FALSE(window.view.close());
    EXPECT_EQ(window.dialog.commands, std::vector<int>{ids::kCancel});
    EXPECT_TRUE(window.view.isVisible());
}

TEST(CommandRoutingTest, DuringARunEnterIsNoCommandButEscClicksAndTheCloseBoxAreExit)
{
    // A run's pump hands Enter to the focused control only: a run is no place to start one,
    // and a focused button would press itself. Esc is the Exit command, a stop request.
    struct Case {
        const char* name;
        int focus;
        Qt::Key key;
        std::vector<int> sent;
    };
    const Case cases[] = {
        {"Esc in an edit", ids::Local(0), Qt::Key_Escape, {ids::kCancel}},
        {"Esc on the Exit button", ids::kCancel, Qt::Key_Escape, {ids::kCancel}},
        {"Esc in the log", ids::kLog, Qt::Key_Escape, {ids::kCancel}},
        {"Enter in an edit", ids::kServer, Qt::Key_Return, {}},
        {"keypad Enter in the log", ids::kLog, Qt::Key_Enter, {}},
        {"Enter on the focused Exit button", ids::kCancel, Qt::Key_Return, {}},
        {"Enter on a focused folder button", ids::Browse(3), Qt::Key_Return, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OpenWindow<RecordingDialog, RecordingView> window;
        QWidget* target = window.view.Control(testCase.focus);
        target->setFocus();
        QTimer::singleShot(0, target, [target, key = testCase.key] { QTest::keyClick(target, key); });
        window.dialog.PumpMessages();
        EXPECT_EQ(window.view.sent, testCase.sent);

        // The same key from the window's own loop is a command.
        window.view.sent.clear();
        QTest::keyClick(target, testCase.key);
        EXPECT_EQ(window.view.sent.size(), 1u);
    }

    OpenWindow<RecordingDialog, RecordingView> window;
    QTimer::singleShot(0, window.view.Control(ids::kCancel),
                       [&] { QTest::mouseClick(window.view.Control(ids::kCancel), Qt::LeftButton); });
    QTimer::singleShot(0, &window.view, [&] { window.view.close(); });
    window.dialog.PumpMessages();
    EXPECT_EQ(window.view.sent, (std::vector<int>{ids::kCancel, ids::kCancel}));
}

// A key held down sends repeats and, at last, its release. Neither is a command: a held Enter
// would start one backup after another, and a held Esc that answered a box would go on to
// stop the run once the box had closed.
TEST(CommandRoutingTest, AHeldKeysRepeatsAndAKeyWhosePressWentToABoxAreNoCommands)
{
    OpenWindow<RecordingDialog, RecordingView> window;
    QWidget& edit = *window.view.Control(ids::Local(1));
    edit.setFocus();

    // Idle: one Enter held down is one backup.
    SendKey(edit, QEvent::KeyPress, Qt::Key_Return, false);
    for (int repeat = 0; repeat < 3; ++repeat) {
        SendKey(edit, QEvent::KeyRelease, Qt::Key_Return, true);
        SendKey(edit, QEvent::KeyPress, Qt::Key_Return, true);
    }
    SendKey(edit, QEvent::KeyRelease, Qt::Key_Return, false);
    EXPECT_EQ(window.view.sent, std::vector<int>{ids::kOk});
    window.view.sent.clear();

    // During a run a question comes up; Esc pressed to answer it is held after the box has
    // closed, and its repeats and release reach the window.
    bool answered = true;
    WindowWatcher watcher;
    watcher.OnOpen<QMessageBox>([](QMessageBox& box) { QTest::keyPress(&box, Qt::Key_Escape); });
    QTimer::singleShot(0, &window.view, [&] {
        answered = window.view.AskYesNo("Replace /data/a ?");
        for (int repeat = 0; repeat < 3; ++repeat) {
            SendKey(edit, QEvent::KeyRelease, Qt::Key_Escape, true);
            SendKey(edit, QEvent::KeyPress, Qt::Key_Escape, true);
        }
        SendKey(edit, QEvent::KeyRelease, Qt::Key_Escape, false);
    });
    window.dialog.PumpMessages();
    EXPECT_FALSE(answered);
    EXPECT_EQ(window.view.sent, std::vector<int>{});

    // Pressed afresh, Esc asks the run to stop, once however long it is held.
    QTimer::singleShot(0, &window.view, [&] {
        SendKey(edit, QEvent::KeyPress, Qt::Key_Escape, false);
        SendKey(edit, QEvent::KeyPress, Qt::Key_Escape, true);
        SendKey(edit, QEvent::KeyRelease, Qt::Key_Escape, false);
    });
    window.dialog.PumpMessages();
    EXPECT_EQ(window.view.sent, std::vector<int>{ids::kCancel});
}

// And a key held while a box opens does not answer it: a held Enter would say Yes.
TEST(CommandRoutingTest, AKeyHeldWhileABoxOpensDoesNotAnswerIt)
{
    OpenWindow<> window;
    QWidget& edit = *window.view.Control(ids::kServer);
    edit.setFocus();
    SendKey(edit, QEvent::KeyPress, Qt::Key_Return, false);

    WindowWatcher watcher;
    std::vector<int> repeatsLeftOpen;
    watcher.OnOpen<QMessageBox>([&](QMessageBox& box) {
        QWidget* focus = box.focusWidget() != nullptr ? box.focusWidget() : &box;
        for (int repeat = 0; repeat < 3; ++repeat) {
            SendKey(*focus, QEvent::KeyPress, Qt::Key_Return, true);
            repeatsLeftOpen.push_back(box.isVisible() ? 1 : 0);
        }
        QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
    });
    EXPECT_FALSE(window.view.AskYesNo("Delete /data/old ?"));
    EXPECT_EQ(repeatsLeftOpen, (std::vector<int>{1, 1, 1}));
}

TEST(CommandRoutingTest, ExitWhileIdleEndsTheModalDialogWithItsResult)
{
    TempDir profile;
    QtDialogView view;
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile / "Marovinde.INI", nullptr, false, profile / "logs"});
    WindowWatcher watcher;
    watcher.OnOpen<QtDialogView>([](QtDialogView& open) {
        QTest::keyClicks(open.Control(ids::kPassword), "typed secret");
        QTest::mouseClick(open.Control(ids::kCancel), Qt::LeftButton);
    });
    EXPECT_EQ(view.DoModal(dialog), ids::kCancel);
    EXPECT_FALSE(view.isVisible());

    // Saved first, then gone from the window, its undo history included.
    EXPECT_EQ(dialog.m_strPassword, "typed secret");
    auto* password = qobject_cast<QLineEdit*>(view.Control(ids::kPassword));
    EXPECT_EQ(password->text(), "");
    EXPECT_FALSE(password->isUndoAvailable());
    QtDialogView later;
    CBackupDlg laterDialog(later, dialog.Environment());
    later.Attach(laterDialog);
    later.InitDialog();
    EXPECT_EQ(later.GetText(ids::kPassword), "typed secret");
}

TEST(CommandRoutingTest, TheWindowsOwnMenuCarriesTheOptionsAndAboutEntries)
{
    OpenWindow<> window;
    WindowWatcher watcher;
    MenuVisit visit;
    ChooseAboutWhenTheMenuOpens(watcher, visit);
    // A right click on a label: labels have no menu of their own.
    QWidget* label = nullptr;
    for (QLabel* candidate : window.view.findChildren<QLabel*>())
        if (candidate->text() == "サーバー名") label = candidate;
    ASSERT_NE(label, nullptr);
    SendContextMenuRequest(*label, QContextMenuEvent::Mouse);
    EXPECT_EQ(visit.entries, (std::vector<std::string>{kOptionsEntry, kLogFolderEntry, kAboutEntry}));
    EXPECT_EQ(visit.aboutCaption, "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
}

TEST(CommandRoutingTest, TheLogFolderEntryShowsTheFolderMadeIfMissing)
{
    OpenWindow<> window;
    FolderOpener opener;
    WindowWatcher watcher;
    watcher.OnOpen<QMenu>([](QMenu& menu) { QTest::keyClick(&menu, Qt::Key_L); });
    const std::string folder = window.dialog.LogFolder();
    ASSERT_FALSE(PathExists(folder));
    SendContextMenuRequest(window.view, QContextMenuEvent::Keyboard);
    EXPECT_EQ(opener.opened, std::vector<std::string>{folder});
    EXPECT_TRUE(PathExists(folder));
}

TEST(CommandRoutingTest, ShiftF10OnAButtonOpensTheWindowsMenu)
{
    OpenWindow<> window;
    WindowWatcher watcher;
    MenuVisit visit;
    ChooseAboutWhenTheMenuOpens(watcher, visit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(visit.entries, (std::vector<std::string>{kOptionsEntry, kLogFolderEntry, kAboutEntry}));
    EXPECT_EQ(visit.aboutCaption, "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
}

TEST(CommandRoutingTest, AnEditsMenuIsInJapaneseThenASeparatorOptionsAndAbout)
{
    const std::vector<std::string> editEntries = {"元に戻す(&U)", "やり直し(&R)", "-", "切り取り(&T)", "コピー(&C)",
                                                  "貼り付け(&P)", "削除(&D)", "-", "すべて選択(&A)", "-", kOptionsEntry, kLogFolderEntry,
                                                  kAboutEntry};
    const std::vector<std::string> logEntries = {"コピー(&C)", "-", "すべて選択(&A)", "-", kOptionsEntry, kLogFolderEntry,
                                                 kAboutEntry};
    struct Case {
        const char* name;
        int id;
        QContextMenuEvent::Reason reason;
        const std::vector<std::string>& entries;
    };
    const Case cases[] = {
        {"right click in the server edit", ids::kServer, QContextMenuEvent::Mouse, editEntries},
        {"menu key in a server folder edit", ids::Remote(4), QContextMenuEvent::Keyboard, editEntries},
        {"menu key in the log", ids::kLog, QContextMenuEvent::Keyboard, logEntries},
        {"right click in the log", ids::kLog, QContextMenuEvent::Mouse, logEntries},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OpenWindow<> window;
        WindowWatcher watcher;
        MenuVisit visit;
        ChooseAboutWhenTheMenuOpens(watcher, visit);
        QWidget* edit = window.view.Control(testCase.id);
        edit->setFocus();
        QWidget* target = edit;
        if (auto* log = qobject_cast<LogPane*>(edit); log != nullptr && testCase.reason == QContextMenuEvent::Mouse)
            target = log->viewport();
        SendContextMenuRequest(*target, testCase.reason);
        EXPECT_EQ(WithoutShortcuts(visit.entries), testCase.entries);
        EXPECT_EQ(visit.aboutCaption, "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
    }
}

TEST(CommandRoutingTest, TheJapaneseEntriesStillDoTheirWork)
{
    OpenWindow<> window;
    auto& edit = window.Control<QLineEdit>(ids::kUser);
    edit.setFocus();
    QTest::keyClicks(&edit, "taro");
    WindowWatcher watcher;
    watcher.OnOpen<QMenu>([](QMenu& menu) {
        for (QAction* action : menu.actions())
            if (action->text().startsWith(QString::fromUtf8("元に戻す"))) menu.setActiveAction(action);
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    SendContextMenuRequest(edit, QContextMenuEvent::Keyboard);
    EXPECT_EQ(edit.text().toStdString(), "");
}

#include "CommandRoutingTest.moc"
