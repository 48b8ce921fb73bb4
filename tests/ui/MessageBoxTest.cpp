// The two box forms and the message pump of the real window.
#include <string>

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "MainWindowFixture.h"
#include "QtTestSupport.h"
#include "ui/BoxLook.h"

namespace {
// The values are copied out while the box is open, so a test can check them after the call that
// opened the box has returned. For a box without a Yes or a No button the matching text stays
// empty.
struct SeenBox {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    std::string yesText;
    std::string noText;
    Qt::TextFormat format = Qt::AutoText;
    QWidget* parent = nullptr;
    bool modal = false;
};

// Notes what the next box looks like and answers it with the given button.
void AnswerNextBox(WindowWatcher& watcher, SeenBox& seen, QMessageBox::StandardButton answer)
{
    // The watcher acts on one box per call, so each expected box needs its own call, made before
    // the dialog call that blocks. The answer is copied into the action but the record is held by
    // reference, so it must live until the box has been answered.
    watcher.OnOpen<QMessageBox>([&seen, answer](QMessageBox& box) {
        seen.caption = box.windowTitle().toStdString();
        seen.text = box.text().toStdString();
        seen.icon = box.icon();
        seen.buttons = box.standardButtons();
        // Qt returns null for a standard button the box does not have, as with Yes in a box that
        // offers OK alone.
        if (box.button(QMessageBox::Yes) != nullptr) seen.yesText = box.button(QMessageBox::Yes)->text().toStdString();
        if (box.button(QMessageBox::No) != nullptr) seen.noText = box.button(QMessageBox::No)->text().toStdString();
        seen.format = box.textFormat();
        seen.parent = box.parentWidget();
        seen.modal = box.isModal();
        // The click ends the box, so it comes after everything has been read. The answer must be
        // one of the box's own buttons, because its pointer is not checked here.
        QTest::mouseClick(box.button(answer), Qt::LeftButton);
    });
}

// Members are destroyed in reverse order, so the watcher stops its timers before the window goes.
class MessageBoxTest : public ::testing::Test {
protected:
    OpenWindow<> window;
    WindowWatcher watcher;
};
}  // namespace

TEST_F(MessageBoxTest, AnInformationBoxHasTheProgramsNameOkOnlyAndNoIcon)
{
    SeenBox seen;
    AnswerNextBox(watcher, seen, QMessageBox::Ok);
    window.dialog.MessageBox("CWD Error /バックアップ/<b>x</b>");
    EXPECT_EQ(seen.caption, "Marovinde");
    EXPECT_EQ(seen.text, "CWD Error /バックアップ/<b>x</b>");
    EXPECT_EQ(seen.format, Qt::PlainText);  // a name that looks like markup is shown as it is
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    // Equality, not a test for one flag, so that an extra button would fail too.
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_EQ(seen.parent, &window.view);
    EXPECT_TRUE(seen.modal);
}

TEST_F(MessageBoxTest, AQuestionIsAWarningWithYesAndNoAndOnlyYesAgrees)
{
    struct Case {
        QMessageBox::StandardButton answer;
        bool agreed;
    };
    // Each answer gets a fresh record and a fresh watch, since the first watch is used up by the
    // first box.
    for (const Case& testCase : {Case{QMessageBox::Yes, true}, Case{QMessageBox::No, false}}) {
        SCOPED_TRACE(testCase.agreed);
        SeenBox seen;
        AnswerNextBox(watcher, seen, testCase.answer);
        EXPECT_EQ(window.dialog.AskQuestion("Delete /data/old ?"), testCase.agreed);
        EXPECT_EQ(seen.caption, "Warning");
        EXPECT_EQ(seen.text, "Delete /data/old ?");
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        // The ampersand is part of the button's text and makes the next letter its shortcut, here
        // Alt+Y.
        EXPECT_EQ(seen.yesText, "はい(&Y)") << "the buttons speak the window's language";
        EXPECT_EQ(seen.noText, "いいえ(&N)");
        EXPECT_EQ(seen.parent, &window.view);
    }
}

// A box shows its text in the dialog's font, and is wide enough for a title bar to show its
// caption whole beside the window manager's buttons, however short the text.
TEST_F(MessageBoxTest, BoxesUseTheDialogFontAndLeaveRoomForTheirCaption)
{
    for (const bool question : {false, true}) {
        // The one-letter text leaves the width to the caption, while the long path makes the text
        // the wider part.
        for (const std::string text : {"x", "CWD Error /バックアップ/とても長いフォルダの名前/さらに深いフォルダ/もっと深いフォルダ"}) {
            SCOPED_TRACE(std::string(question ? "question " : "information ") + text);
            QFont boxFont;
            QFont labelFont;
            int width = 0;
            QString caption;
            watcher.OnOpen<QMessageBox>([&](QMessageBox& box) {
                boxFont = box.font();
                // This is the object name Qt gives the label that holds the box's text. The label
                // can have a font of its own, so the box's font alone would not prove how the text
                // looks.
                labelFont = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font();
                width = box.width();
                caption = box.windowTitle();
                // Closes either form without needing to know its buttons; the answer is not
                // checked here.
                box.done(0);
            });
            if (question) {
                window.dialog.AskQuestion(text);
            } else {
                window.dialog.MessageBox(text);
            }
            EXPECT_EQ(boxFont, window.view.font());
            EXPECT_EQ(labelFont, window.view.font());
            EXPECT_GE(width, LeastBoxWidth(caption, window.view.font()));
            // Without this lower limit on the helper's result, the width check above could pass on
            // Qt's own sizing alone.
            EXPECT_GT(LeastBoxWidth(caption, window.view.font()), QFontMetrics(window.view.font()).horizontalAdvance(caption) + 50)
                << "more than Qt's own allowance for the caption";
        }
    }
}

TEST_F(MessageBoxTest, ClosingAQuestionWithEscDoesNotAgree)
{
    // Esc goes to the box itself and no button is clicked, so this covers the way out that the Yes
    // and No cases leave open.
    watcher.OnOpen<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_FALSE(window.dialog.AskQuestion("Replace /data/a ?"));
}

TEST_F(MessageBoxTest, ThePumpHandlesPendingInputAndReturns)
{
    bool timerRan = false;
    // The timer and the queued click below both wait for an event loop, so neither has run before
    // the pump is called.
    QTimer::singleShot(0, [&timerRan] { timerRan = true; });
    QMetaObject::invokeMethod(window.view.Control(ids::kCancel), "click", Qt::QueuedConnection);
    window.dialog.PumpMessages();
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(window.dialog.commands, std::vector<int>{ids::kCancel});
    // A pump that waited for an event would hang here, and one that handled the click twice would
    // record a second command.
    window.dialog.PumpMessages();  // nothing pending
    EXPECT_EQ(window.dialog.commands.size(), 1u);
}
