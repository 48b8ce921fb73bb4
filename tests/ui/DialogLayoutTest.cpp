// The main dialog as built from template 102: controls, styles, places, font, tab order,
// frame and icon.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "MainWindowFixture.h"
#include "ui/DialogBuilder.h"
#include "ui/FigureField.h"
#include "ui/LogPane.h"
#include "ui/ScaledProgressBar.h"

namespace {
// Compares the built dialog with tables of expected ids, classes, texts and template places.
// ExpectedControls lists the controls that carry an id, and the tests look each one up through the
// view and inspect the real widget. Units recomputes dialog units from the window's own font, so
// the expected pixel places do not rest on the builder's arithmetic. Tests that involve focus,
// typing or redrawing send real key events or wait on the event loop, so there the order of steps
// matters.
struct ExpectedControl {
    int id;
    const char* className;
    const char* text;
};

std::vector<ExpectedControl> ExpectedControls()
{
    // A null text means that the text is not compared, as for the coding list and the bars. An
    // empty string is a real expectation: the control must start out empty.
    std::vector<ExpectedControl> rows = {
        {ids::kOk, "QPushButton", "バックアップ"},   {ids::kCancel, "QPushButton", "終了"},
        {ids::kRestore, "QPushButton", "復元"},      {ids::kServer, "QLineEdit", ""},
        {ids::kUser, "QLineEdit", ""},               {ids::kPassword, "QLineEdit", ""},
        {ids::kPassive, "QCheckBox", "PASSIVE"},     {ids::kKanji, "QComboBox", nullptr},
        {ids::kLog, "LogPane", ""},                  {ids::kTotal, "QLineEdit", ""},
        {ids::kChecked, "QLineEdit", ""},            {ids::kRemain, "QLineEdit", ""},
        {ids::kSpeed, "QLineEdit", ""},              {ids::kFileBar, "ScaledProgressBar", nullptr},
    };
    // Each folder pair adds the same five controls, with ids worked out from the pair's index.
    for (int pair = 0; pair < kPairs; ++pair) {
        rows.push_back({ids::Check(pair), "QCheckBox", ""});
        rows.push_back({ids::Local(pair), "QLineEdit", ""});
        rows.push_back({ids::Remote(pair), "QLineEdit", ""});
        rows.push_back({ids::Browse(pair), "QPushButton", "…"});
        rows.push_back({ids::PairBar(pair), "ScaledProgressBar", nullptr});
    }
    return rows;
}

// Push buttons and check boxes both derive from QAbstractButton, so the first cast serves both. A
// widget of another kind, such as a progress bar, gives an empty string, which is why those rows
// carry a null text.
std::string TextOf(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* log = qobject_cast<LogPane*>(widget)) return log->toPlainText().toStdString();
    return {};
}

// Dialog units worked out here from the font's metrics, the way dialogs measure them.
struct Units {
    explicit Units(const QFont& font)
    {
        const QFontMetrics metrics(font);
        // The 52 letters divided by 26 give twice the average width, and adding 1 before halving
        // rounds that average. An advance of 338 gives 13, then 14 / 2 = 7, where the true average
        // is 6.5.
        baseX = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        baseY = metrics.height();
    }
    // A horizontal unit is a quarter of baseX, and the added 2 rounds to the nearest pixel. With
    // baseX 6, 415 units give (2490 + 2) / 4 = 623.
    int X(int units) const { return (units * baseX + 2) / 4; }
    // A vertical unit is an eighth of baseY, rounded the same way by adding 4. With baseY 12, 14
    // units give (168 + 4) / 8 = 21.
    int Y(int units) const { return (units * baseY + 4) / 8; }
    int baseX;
    int baseY;
};

class DialogLayoutTest : public ::testing::Test {
protected:
    OpenWindow<> window;
};
}  // namespace

TEST_F(DialogLayoutTest, EveryControlExistsWithItsIdKindAndText)
{
    for (const ExpectedControl& expected : ExpectedControls()) {
        SCOPED_TRACE("control " + std::to_string(expected.id));
        QWidget* widget = window.view.Control(expected.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(ControlId(widget), expected.id);
        EXPECT_TRUE(widget->inherits(expected.className)) << widget->metaObject()->className();
        EXPECT_TRUE(widget->isVisible());
        if (expected.text != nullptr) {
            EXPECT_EQ(TextOf(widget), expected.text);
        }
    }
    // An id that no control has makes Control throw instead of returning null.
    EXPECT_THROW(window.view.Control(1031), std::out_of_range);
}

TEST_F(DialogLayoutTest, LabelsAndFramesCarryTheTemplateTextsWithoutIds)
{
    std::vector<std::string> labels;
    std::vector<std::string> frames;
    // children() gives direct children only, so labels inside a composite widget are not counted.
    // It also lists objects that are not widgets, which the cast filters out.
    for (QObject* child : window.view.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            labels.push_back(label->text().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(ControlId(widget), kNoControlId);
        }
        if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
            frames.push_back(frame->title().toStdString());
            // With this attribute, mouse events and childAt pass through the frame to what lies
            // beneath it.
            EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
    }
    // The labels are compared unsorted, so their order among the children counts as well as their
    // texts.
    EXPECT_EQ(labels, (std::vector<std::string>{"サーバー名", "ユーザー名", "パスワード", "ローカルフォルダ",
                                                "サーバーフォルダ", "総バイト数", "チェック済み", "残り時間",
                                                "転送速度"}));
    // Frames are moved behind the other controls, so their order among the children is their own.
    std::sort(frames.begin(), frames.end());
    std::vector<std::string> expectedFrames = {"サーバーの設定", "フォルダの設定", "取り扱い注意", "進行状況"};
    std::sort(expectedFrames.begin(), expectedFrames.end());
    EXPECT_EQ(frames, expectedFrames);
}

TEST_F(DialogLayoutTest, EveryLabelAndCheckBoxTextFitsItsPlace)
{
    for (QLabel* label : window.view.findChildren<QLabel*>())
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
    for (QCheckBox* box : window.view.findChildren<QCheckBox*>()) {
        // A box needs room for its indicator, plus the spacing and the text when it has one. The
        // boxes in the folder rows have no text and need the indicator alone.
        int needed = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
        if (!box->text().isEmpty())
            needed += box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                      QFontMetrics(box->font()).horizontalAdvance(box->text());
        EXPECT_LE(needed, box->width()) << box->text().toStdString();
    }
}

TEST_F(DialogLayoutTest, TheWidestFiguresFitTheirFieldsAndShortOnesKeepTheDialogFont)
{
    // The longest texts the figures take in ordinary use: a size just under the next unit,
    // and a remaining time of hours. A clipped leading digit would show a wrong number.
    for (int id : {ids::kTotal, ids::kChecked, ids::kRemain, ids::kSpeed}) {
        auto* figure = dynamic_cast<FigureField*>(window.view.Control(id));
        ASSERT_NE(figure, nullptr) << id;
        // A figure is laid out, and its font fitted, with the window's next frame.
        const auto shown = [figure](const char* text) {
            // qWaitFor runs the event loop until the text appears or its default timeout passes,
            // so the frame that updates the field can happen.
            return QTest::qWaitFor([&] { return figure->text() == QString::fromUtf8(text); });
        };
        for (const char* text : {"1048.575K", "1048.575M", "999.999T", "99:59:59"}) {
            window.view.SetText(id, text);
            // GetText gives the new text at once, before the field has drawn it, so it is checked
            // ahead of the wait.
            EXPECT_EQ(window.view.GetText(id), text);
            ASSERT_TRUE(shown(text)) << id << " " << text;
            // The font is read only after the wait, because until that frame it may still be the
            // one fitted to the previous text.
            EXPECT_LE(QFontMetrics(figure->font()).horizontalAdvance(text), figure->TextRoom()) << id << " " << text;
        }
        // Coming after the wide texts, this short one shows that a font made smaller for them is
        // put back.
        window.view.SetText(id, "12.345K");
        ASSERT_TRUE(shown("12.345K"));
        EXPECT_EQ(figure->font(), window.view.font()) << "a text that fits is drawn in the dialog font";
    }
}

TEST_F(DialogLayoutTest, ClicksInsideAFrameReachTheControlsItSurrounds)
{
    // The Restore and Backup buttons lie inside a frame that comes later in the template.
    for (int id : {ids::kOk, ids::kRestore}) {
        QWidget* button = window.view.Control(id);
        // childAt expects a point in the view's coordinates, so the button's own centre is
        // translated first.
        const QPoint centre = button->mapTo(&window.view, button->rect().center());
        EXPECT_EQ(window.view.childAt(centre), button) << id;
    }
}

TEST_F(DialogLayoutTest, TheOnlyDefaultButtonIsBackup)
{
    for (const ExpectedControl& expected : ExpectedControls()) {
        if (auto* button = qobject_cast<QPushButton*>(window.view.Control(expected.id))) {
            // One comparison covers both sides: Backup must be the default, and every other push
            // button in the table, the folder buttons included, must not be.
            EXPECT_EQ(button->isDefault(), expected.id == ids::kOk) << expected.id;
        }
    }
}

TEST_F(DialogLayoutTest, PasswordIsHiddenAndFiguresAreRightAlignedReadOnlyFields)
{
    EXPECT_EQ(window.Control<QLineEdit>(ids::kPassword).echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.Control<QLineEdit>(ids::kServer).echoMode(), QLineEdit::Normal);
    for (int id : {ids::kTotal, ids::kChecked, ids::kRemain, ids::kSpeed}) {
        SCOPED_TRACE(id);
        auto& figure = window.Control<QLineEdit>(id);
        EXPECT_TRUE(figure.isReadOnly());
        EXPECT_TRUE(figure.alignment() & Qt::AlignRight);
        // A read-only field still takes the focus. Giving it the focus first means the keys really
        // arrive, so the empty text afterwards shows that they were refused.
        figure.setFocus();
        EXPECT_TRUE(figure.hasFocus());
        QTest::keyClicks(&figure, "123");
        EXPECT_EQ(figure.text(), "");
    }
    for (int id : {ids::kServer, ids::Local(0), ids::Remote(4)}) {
        auto& edit = window.Control<QLineEdit>(id);
        EXPECT_FALSE(edit.isReadOnly());
        EXPECT_FALSE(edit.alignment() & Qt::AlignRight);
    }
}

TEST_F(DialogLayoutTest, TheLogIsAReadOnlyWrappingPaneWithAVerticalBarThatTakesTheFocus)
{
    auto& log = window.Control<LogPane>(ids::kLog);
    EXPECT_TRUE(log.isReadOnly());
    EXPECT_EQ(log.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    log.setFocus();
    EXPECT_TRUE(log.hasFocus());
    QTest::keyClicks(&log, "typed");
    EXPECT_EQ(window.view.GetText(ids::kLog), "");
}

TEST_F(DialogLayoutTest, TheCodingListTakesNoTypingAndHoldsCodeSjisUtf8)
{
    auto& list = window.Control<QComboBox>(ids::kKanji);
    EXPECT_FALSE(list.isEditable());
    ASSERT_EQ(list.count(), 3);
    // The positions matter as well as the texts, since the exchange stores the index in m_nKanji:
    // SJIS must stay at 1.
    EXPECT_EQ(list.itemText(0), "CODE");
    EXPECT_EQ(list.itemText(1), "SJIS");
    EXPECT_EQ(list.itemText(2), "UTF8");
}

TEST_F(DialogLayoutTest, TheDialogFontIsAJapaneseProportionalGothicAtNinePoints)
{
    // QFontInfo describes the font that was actually matched, not the one asked for, so a
    // substitute for a font that is not installed shows up here.
    const QFontInfo info(window.view.font());
    EXPECT_EQ(info.family(), "IPAPGothic");
    EXPECT_EQ(info.pointSize(), 9);
    EXPECT_EQ(QFontInfo(window.view.Control(ids::kServer)->font()).family(), "IPAPGothic");
}

TEST_F(DialogLayoutTest, PlacesAndSizesFollowTheTemplateInDialogUnits)
{
    const Units units(window.view.font());
    // A 9-point font on a 96-dpi screen: units of a plausible size, so a wrong font shows.
    EXPECT_GE(units.baseX, 5);
    EXPECT_LE(units.baseX, 8);
    EXPECT_GE(units.baseY, 11);
    EXPECT_LE(units.baseY, 16);

    EXPECT_EQ(window.view.size(), QSize(units.X(415), units.Y(342)));
    struct Place {
        int id, x, y, w, h;
    };
    const Place places[] = {
        {ids::kOk, 332, 23, 70, 14},          {ids::kCancel, 282, 51, 120, 14},
        {ids::kLog, 7, 249, 401, 86},         {ids::Check(2), 12, 141, 8, 8},
        {ids::Local(4), 26, 174, 140, 14},    {ids::PairBar(1), 339, 120, 60, 14},
        {ids::kSpeed, 298, 218, 35, 14},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.id);
        // Position and size are each converted on their own, not taken as the difference of two
        // converted edges. With baseX 6, the log's x of 7 becomes 11 (from 10.5) and its width of
        // 401 becomes 602 (from 601.5).
        EXPECT_EQ(window.view.Control(place.id)->geometry(),
                  QRect(units.X(place.x), units.Y(place.y), units.X(place.w), units.Y(place.h)));
    }
    // The list's template height is its dropped-down height; the closed box keeps its own.
    const QRect list = window.view.Control(ids::kKanji)->geometry();
    EXPECT_EQ(list.topLeft(), QPoint(units.X(214), units.Y(46)));
    EXPECT_EQ(list.width(), units.X(43));
    EXPECT_LT(list.height(), units.Y(50));
}

TEST_F(DialogLayoutTest, TheFocusStartsOnBackupAndTabFollowsTheTemplateOrder)
{
    // Backup stands at both ends of this list, so the walk also proves that Tab wraps round to the
    // start. The progress bars are absent because Tab must pass over them.
    std::vector<int> expected = {ids::kOk, ids::kCancel, ids::kServer, ids::kUser, ids::kPassword};
    for (int pair = 0; pair < kPairs; ++pair) {
        expected.push_back(ids::Check(pair));
        expected.push_back(ids::Local(pair));
        expected.push_back(ids::Remote(pair));
        expected.push_back(ids::Browse(pair));
    }
    for (int id : {ids::kLog, ids::kRestore, ids::kPassive, ids::kKanji, ids::kTotal, ids::kChecked, ids::kRemain,
                   ids::kSpeed, ids::kOk})
        expected.push_back(id);

    std::vector<int> visited;
    for (std::size_t step = 0; step < expected.size(); ++step) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The id is noted before Tab is pressed, so the first entry is the control that had the
        // focus when the window opened.
        visited.push_back(ControlId(focus));
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(DialogLayoutTest, TheWindowIsCentredFixedInSizeWithoutMinimiseOrMaximise)
{
    const Qt::WindowFlags flags = window.view.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.view.minimumSize(), window.view.maximumSize());
    EXPECT_EQ(window.view.windowTitle(), "Marovinde");

    const QPoint screenCentre = window.view.screen()->availableGeometry().center();
    const QPoint centre = window.view.frameGeometry().center();
    // Halving odd sizes to whole pixels can move a centre slightly, so a total of two pixels
    // across both axes is allowed.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 2);
}

TEST_F(DialogLayoutTest, TheWindowIconIsTheProgramsThirtyTwoPixelIcon)
{
    const QIcon icon = window.view.windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon must really hold this size, because pixmap() could also produce it by shrinking a
    // larger image.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(image.size(), QSize(32, 32));
}
