// How the window's buttons, keys, close box and context menu reach the dialog's logic.
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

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

// What a context-menu request on the main window showed, and the About box it led to.
struct MenuVisit {
    std::vector<std::string> entries;
    std::string aboutCaption;
};

// Chooses the About entry by its mnemonic as soon as the menu opens, and closes the About box.
void ChooseAboutWhenTheMenuOpens(WindowWatcher& watcher, MenuVisit& visit)
{
    watcher.OnOpen<QMenu>([&visit, &watcher](QMenu& menu) {
        visit.entries = Entries(menu);
        watcher.OnOpen<CAboutDlg>([&visit](CAboutDlg& about) {
            visit.aboutCaption = about.windowTitle().toStdString();
            about.accept();
        });
        QTest::keyClick(&menu, Qt::Key_A);
    });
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

TEST(CommandRoutingTest, DuringARunEnterAndEscAreNoCommandsButClicksAndTheCloseBoxAre)
{
    // A run's pump hands keys to the focused control only; the dialog's own Enter and Esc
    // handling belongs to its idle loop. So a key held down to dismiss a box cannot stop the run.
    struct Case {
        const char* name;
        int focus;
        Qt::Key key;
    };
    const Case cases[] = {
        {"Esc in an edit", ids::Local(0), Qt::Key_Escape},
        {"Esc on the Exit button", ids::kCancel, Qt::Key_Escape},
        {"Enter in an edit", ids::kServer, Qt::Key_Return},
        {"keypad Enter in the log", ids::kLog, Qt::Key_Enter},
        {"Enter on the focused Exit button", ids::kCancel, Qt::Key_Return},
        {"Enter on a focused folder button", ids::Browse(3), Qt::Key_Return},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        OpenWindow<RecordingDialog, RecordingView> window;
        QWidget* target = window.view.Control(testCase.focus);
        target->setFocus();
        QTimer::singleShot(0, target, [target, key = testCase.key] { QTest::keyClick(target, key); });
        window.dialog.PumpMessages();
        EXPECT_EQ(window.view.sent, std::vector<int>{});

        // The same key from the window's own loop is the command again.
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

TEST(CommandRoutingTest, ExitWhileIdleEndsTheModalDialogWithItsResult)
{
    TempDir profile;
    QtDialogView view;
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile / "Marovinde.INI", nullptr});
    WindowWatcher watcher;
    watcher.OnOpen<QtDialogView>([](QtDialogView& open) {
        QTest::mouseClick(open.Control(ids::kCancel), Qt::LeftButton);
    });
    EXPECT_EQ(view.DoModal(dialog), ids::kCancel);
    EXPECT_FALSE(view.isVisible());
}

TEST(CommandRoutingTest, TheWindowsOwnMenuCarriesOnlyTheAboutEntry)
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
    EXPECT_EQ(visit.entries, std::vector<std::string>{kAboutEntry});
    EXPECT_EQ(visit.aboutCaption, "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
}

TEST(CommandRoutingTest, ShiftF10OnAButtonOpensTheWindowsMenu)
{
    OpenWindow<> window;
    WindowWatcher watcher;
    MenuVisit visit;
    ChooseAboutWhenTheMenuOpens(watcher, visit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(visit.entries, std::vector<std::string>{kAboutEntry});
    EXPECT_EQ(visit.aboutCaption, "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
}

TEST(CommandRoutingTest, AnEditsMenuKeepsItsOwnEntriesThenASeparatorAndAbout)
{
    struct Case {
        const char* name;
        int id;
        QContextMenuEvent::Reason reason;
    };
    const Case cases[] = {
        {"right click in the server edit", ids::kServer, QContextMenuEvent::Mouse},
        {"menu key in the log", ids::kLog, QContextMenuEvent::Keyboard},
        {"right click in the log", ids::kLog, QContextMenuEvent::Mouse},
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
        ASSERT_GE(visit.entries.size(), 3u);
        EXPECT_EQ(visit.entries[visit.entries.size() - 2], "-");
        EXPECT_EQ(visit.entries.back(), kAboutEntry);
        EXPECT_EQ(visit.aboutCaption, "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
    }
}
