// The options dialog through the real window: opened from the window's menu, worked with
// the keyboard alone, its values in the profile for the next window and for --backup.
#include <functional>
#include <string>

#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "MainWindowFixture.h"
#include "QtTestSupport.h"
#include "platform/ProfileFile.h"
#include "ui/OptionsWindow.h"

void PrintTo(const BackupOptions& options, std::ostream* out)
{
    for (const PairOptions& pair : options.pairs) {
        *out << "[hidden " << pair.includeHidden;
        for (const std::string& pattern : pair.exclusions) *out << " '" << pattern << "'";
        *out << "] ";
    }
    *out << "up " << options.uploadLimitKiB << " down " << options.downloadLimitKiB << " connections "
         << options.connections << " days " << options.keepDays << " guard " << options.guardPercent << " retries "
         << options.scheduleRetries;
}

namespace {

// Shift+F10 opens the window's menu, O its options entry; the action works the options
// dialog and must close it.
void WithOptionsFromTheMenu(QtDialogView& view, const std::function<void(OptionsWindow&)>& action)
{
    WindowWatcher watcher;
    bool opened = false;
    watcher.OnOpen<QMenu>([&](QMenu& menu) {
        watcher.OnOpen<OptionsWindow>([&](OptionsWindow& window) {
            opened = true;
            // Mnemonics reach only the active window, which a loaded machine may make so late.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            action(window);
        });
        QTest::keyClick(&menu, Qt::Key_O);
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(opened);
    (void)view;
}

void Alt(QWidget& window, Qt::Key key) { QTest::keyClick(&window, key, Qt::AltModifier); }

// Replaces the focused number box's text, as a user selecting it and typing does.
void TypeNumber(const char* digits)
{
    QWidget* box = QApplication::focusWidget();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, digits);
}

void TypeLines(const std::vector<const char*>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Text as an input method hands it over: QTest types ASCII only.
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(lines[i]));
        QApplication::sendEvent(QApplication::focusWidget(), &typed);
    }
}

class OptionsWindowTest : public testing::Test {
protected:
    OpenWindow<> window;
};

TEST_F(OptionsWindowTest, ValuesTypedWithTheKeyboardAreSavedAndShownByTheNextWindow)
{
    WithOptionsFromTheMenu(window.view, [](OptionsWindow& options) {
        EXPECT_EQ(options.windowTitle().toStdString(), "オプション");
        EXPECT_EQ(options.font(), options.parentWidget()->font());  // the dialog font
        // The first pair's patterns have the focus, once the window is active: on a loaded
        // machine that comes a moment after it is shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == options.Patterns(0); }));
        TypeLines({"*.tmp", "node_modules/", "写真/サムネイル/"});
        Alt(options, Qt::Key_H);
        // A mnemonic clicks its box the way a mouse would, a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return options.Hidden(0)->isChecked(); }));
        Alt(options, Qt::Key_3);
        Alt(options, Qt::Key_E);
        TypeLines({"**/build/"});
        Alt(options, Qt::Key_U);
        TypeNumber("2048");
        Alt(options, Qt::Key_D);
        TypeNumber("512");
        Alt(options, Qt::Key_C);
        TypeNumber("2");
        Alt(options, Qt::Key_K);
        TypeNumber("0");
        Alt(options, Qt::Key_G);
        TypeNumber("75");
        Alt(options, Qt::Key_R);
        TypeNumber("5");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // OK, the default button
    });

    BackupOptions expected;
    expected.pairs[0] = {{"*.tmp", "node_modules/", "写真/サムネイル/"}, true};
    expected.pairs[2].exclusions = {"**/build/"};
    expected.uploadLimitKiB = 2048;
    expected.downloadLimitKiB = 512;
    expected.connections = 2;
    expected.keepDays = 0;
    expected.guardPercent = 75;
    expected.scheduleRetries = 5;
    EXPECT_EQ(window.dialog.m_options, expected);
    const std::string profilePath = window.dialog.ProfilePath();
    EXPECT_EQ(ReadOptions(ProfileFile(profilePath)), expected);

    // Another start of the program shows them, and キャンセル (Esc) changes nothing.
    QtDialogView nextView;
    CBackupDlg next(nextView, AppEnvironment{"Marovinde", profilePath, nullptr});
    nextView.Attach(next);
    nextView.InitDialog();
    nextView.show();
    QApplication::setActiveWindow(&nextView);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&nextView));
    WithOptionsFromTheMenu(nextView, [](OptionsWindow& options) {
        EXPECT_EQ(options.Patterns(0)->toPlainText().toStdString(), "*.tmp\nnode_modules/\n写真/サムネイル/");
        EXPECT_TRUE(options.Hidden(0)->isChecked());
        EXPECT_FALSE(options.Hidden(2)->isChecked());
        EXPECT_EQ(options.Patterns(2)->toPlainText().toStdString(), "**/build/");
        EXPECT_EQ(options.UploadLimit()->value(), 2048);
        EXPECT_EQ(options.Retries()->value(), 5);
        TypeLines({"more.tmp"});
        QTest::keyClick(&options, Qt::Key_Escape);
    });
    EXPECT_EQ(next.m_options, expected);
    EXPECT_EQ(ReadOptions(ProfileFile(profilePath)), expected);
}

TEST_F(OptionsWindowTest, ABadPatternIsRefusedWithItsLineAndNothingIsSaved)
{
    std::string boxText;
    WithOptionsFromTheMenu(window.view, [&](OptionsWindow& options) {
        Alt(options, Qt::Key_4);
        Alt(options, Qt::Key_E);
        TypeLines({"*.tmp", "file[0-9.txt", "*.bak"});
        Alt(options, Qt::Key_U);
        WindowWatcher boxes;
        boxes.OnOpen<QMessageBox>([&](QMessageBox& box) {
            boxText = box.text().toStdString();
            EXPECT_EQ(box.windowTitle().toStdString(), "Marovinde");
            box.accept();
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Still open, on the pair and the line that could not be read.
        EXPECT_TRUE(options.isVisible());
        EXPECT_EQ(options.Pairs()->currentIndex(), 3);
        EXPECT_EQ(options.focusWidget(), options.Patterns(3));
        EXPECT_EQ(options.Patterns(3)->textCursor().selectedText().toStdString(), "file[0-9.txt");
        QTest::keyClick(options.Patterns(3), Qt::Key_Escape);
    });
    EXPECT_EQ(boxText, "フォルダ 4 の除外パターンの 2 行目を読めません: 「[」が「]」で閉じていません\n\nfile[0-9.txt");
    EXPECT_EQ(window.dialog.m_options, BackupOptions{});
    EXPECT_FALSE(PathExists(window.dialog.ProfilePath()));
}

}  // namespace
