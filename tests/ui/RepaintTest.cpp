// What the window paints while a run pumps it: a frame's changes painted together once the
// frame is due, only what changed painted, and nothing painted for a figure or bar set to
// what it already shows.
#include <memory>
#include <vector>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include "MainWindowFixture.h"
#include "ui/FigureField.h"
#include "ui/FramePacer.h"
#include "ui/LogPane.h"
#include "ui/ScaledProgressBar.h"

namespace {
// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Long enough for several frames of any screen to come due.
constexpr int kSeveralFramesMs = 100;
}  // namespace

TEST(FramePacerTest, ChangesWithinOneFrameArePaintedTogetherWhenTheFrameIsDue)
{
    qint64 now = 1000;
    QWidget window;
    auto* label = new QLabel(QStringLiteral("start"), &window);
    label->resize(200, 30);
    new FramePacer(window, [&now] { return now; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    now += 1000;
    QTest::qWait(kSeveralFramesMs);

    PaintCounter counter(*label);
    // A change long after the last frame opens a new one and is painted at once.
    label->setText(QStringLiteral("0"));
    QCoreApplication::processEvents();
    ASSERT_EQ(counter.paints, 1);

    // The clock stands still: however often the window is pumped, the frame is not due.
    for (int step = 1; step <= 50; ++step) {
        label->setText(QString::number(step));
        label->repaint();  // a bar's position change asks for this at once
        QCoreApplication::processEvents();
    }
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(counter.paints, 1);

    // Once the frame is due, everything changed in it is painted in one go.
    now += 1000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints == 2; }));
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(counter.paints, 2);
    EXPECT_EQ(label->text(), QStringLiteral("50"));
}

TEST(RepaintTest, AFigureOrBarSetToWhatItShowsIsNotPaintedAgain)
{
    OpenWindow<> window;
    window.view.SetText(ids::kChecked, "1.024K");
    window.view.SetBarRange(ids::kFileBar, 30000);
    window.view.SetBarPos(ids::kFileBar, 12000);
    QTest::qWait(kSeveralFramesMs);

    PaintCounter figure(*window.view.Control(ids::kChecked));
    PaintCounter bar(*window.view.Control(ids::kFileBar));
    for (int step = 0; step < 20; ++step) {
        window.view.SetText(ids::kChecked, "1.024K");
        window.view.SetBarRange(ids::kFileBar, 30000);
        window.view.SetBarPos(ids::kFileBar, 12000);
        window.view.PumpMessages();
    }
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(figure.paints, 0);
    EXPECT_EQ(bar.paints, 0);

    // A new value is painted.
    window.view.SetText(ids::kChecked, "2.048K");
    window.view.SetBarPos(ids::kFileBar, 24000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return figure.paints > 0 && bar.paints > 0; }));
    EXPECT_EQ(dynamic_cast<FigureField&>(*window.view.Control(ids::kChecked)).text(), QStringLiteral("2.048K"));
    EXPECT_EQ(window.Control<ScaledProgressBar>(ids::kFileBar).value(), 24000);
}

// A download moves the file bar after every chunk, many times a frame: the bar paints all of
// itself, so the frame and the window beneath it are not painted again with it.
TEST(RepaintTest, ABarAtANewPositionIsPaintedAloneNotWithTheFrameAndWindowBeneath)
{
    OpenWindow<> window;
    QWidget& bar = *window.view.Control(ids::kFileBar);
    QGroupBox* frame = nullptr;
    for (QGroupBox* box : window.view.findChildren<QGroupBox*>())
        if (box->geometry().contains(bar.geometry())) frame = box;
    ASSERT_NE(frame, nullptr);
    window.view.SetBarRange(ids::kFileBar, 30000);
    QTest::qWait(kSeveralFramesMs);

    // Paints of a widget where the bar stands, in the window's coordinates.
    struct PaintsUnderTheBar : QObject {
        PaintsUnderTheBar(QWidget& widget, const QRect& place) : place(place) { widget.installEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                const QWidget& widget = static_cast<QWidget&>(*watched);
                const QRect painted = static_cast<QPaintEvent*>(event)->rect();
                if (widget.isWindow() ? painted.intersects(place) : painted.translated(widget.pos()).intersects(place)) ++paints;
            }
            return false;
        }
        QRect place;
        int paints = 0;
    };
    PaintsUnderTheBar ofBar(bar, bar.geometry());
    PaintsUnderTheBar ofFrame(*frame, bar.geometry());
    PaintsUnderTheBar ofWindow(window.view, bar.geometry());
    for (int step = 1; step <= 4; ++step) {
        window.view.SetBarPos(ids::kFileBar, step * 6000);
        window.view.PumpMessages();
        QTest::qWait(kSeveralFramesMs);
    }
    EXPECT_GT(ofBar.paints, 0);
    EXPECT_EQ(ofFrame.paints, 0);
    EXPECT_EQ(ofWindow.paints, 0);
}

TEST(FramePacerTest, AFigureSetAgainAndAgainWithinOneFrameIsLaidOutOnceWithItsLastValue)
{
    qint64 now = 1000;
    QWidget window;
    auto* figure = new FigureField(&window);
    figure->resize(120, 24);
    new FramePacer(window, [&now] { return now; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    now += 1000;
    QTest::qWait(kSeveralFramesMs);

    int layouts = 0;
    QObject::connect(figure, &QLineEdit::textChanged, [&layouts] { ++layouts; });
    // The first change after a quiet spell is shown with the next pump.
    figure->SetFigure(QStringLiteral("0"));
    QCoreApplication::processEvents();
    ASSERT_EQ(layouts, 1);
    EXPECT_EQ(figure->text(), QStringLiteral("0"));

    // Within one frame the edit keeps its text; the figure read back is always the last set.
    for (int step = 1; step <= 50; ++step) {
        figure->SetFigure(QString::number(step * 1024));
        QCoreApplication::processEvents();
        EXPECT_EQ(figure->Figure(), QString::number(step * 1024));
    }
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(figure->text(), QStringLiteral("0"));

    now += 1000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return figure->text() == QStringLiteral("51200"); }));
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(layouts, 2);

    // A value set and set back within a frame is not laid out at all.
    figure->SetFigure(QStringLiteral("7"));
    figure->SetFigure(QStringLiteral("51200"));
    now += 1000;
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(layouts, 2);
}

TEST(RepaintTest, AFigurePaintedOnItsOwnShowsTheWindowAroundItsField)
{
    // A figure paints alone, nothing beneath it is painted with it: where the style's field
    // leaves its rounded corners, the figure itself must show the window.
    OpenWindow<> window;
    const QRgb background = window.view.palette().color(QPalette::Window).rgb();
    for (const char* text : {"1.024K", "2.048K", "1048.575K", "3.072K"}) {
        window.view.SetText(ids::kChecked, text);
        QTest::qWait(kSeveralFramesMs);
    }
    const QWidget& figure = *window.view.Control(ids::kChecked);
    const QImage shown = window.view.screen()->grabWindow(window.view.winId()).toImage();
    const QRect place = figure.geometry();
    for (const QPoint corner : {place.topLeft(), place.topRight(), place.bottomLeft(), place.bottomRight()}) {
        SCOPED_TRACE(corner.x());
        EXPECT_EQ(shown.pixel(corner), background);
    }
}

TEST(RepaintTest, WhatARunChangesRepaintsOnlyItselfNotTheWindowOrTheFramesBehind)
{
    OpenWindow<> window;
    window.view.SetBarRange(ids::PairBar(0), 1000);
    window.view.SetBarRange(ids::kFileBar, 1000);
    QTest::qWait(kSeveralFramesMs);

    PaintCounter dialog(window.view);
    std::vector<std::unique_ptr<PaintCounter>> frames;
    for (QGroupBox* frame : window.view.findChildren<QGroupBox*>()) frames.push_back(std::make_unique<PaintCounter>(*frame));
    PaintCounter pairBar(*window.view.Control(ids::PairBar(0)));
    PaintCounter fileBar(*window.view.Control(ids::kFileBar));
    PaintCounter figure(*window.view.Control(ids::kChecked));
    PaintCounter logBar(*window.Control<LogPane>(ids::kLog).verticalScrollBar());
    for (int step = 1; step <= 40; ++step) {
        window.view.SetBarPos(ids::PairBar(0), step * 25);
        window.view.SetBarPos(ids::kFileBar, 1000 - step * 25);
        window.view.SetText(ids::kChecked, std::to_string(step) + ".000K");
        window.dialog.AppendLog("Skip /data/" + std::to_string(step));
        window.view.PumpMessages();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return pairBar.paints > 0 && fileBar.paints > 0 && figure.paints > 0 && logBar.paints > 0;
    }));
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(dialog.paints, 0);
    for (const auto& frame : frames) EXPECT_EQ(frame->paints, 0);
}

TEST(RepaintTest, TheLogsScrollBarIsPaintedAgainOnlyWhenItsSliderMoves)
{
    OpenWindow<> window;
    auto& log = window.Control<LogPane>(ids::kLog);
    // A full log: lines come and go at the same rate and the slider stays at the end.
    for (int line = 0; line < 400; ++line) window.dialog.AppendLog("Skip /data/folder/" + std::to_string(line));
    QTest::qWait(kSeveralFramesMs);
    const int endBefore = log.verticalScrollBar()->maximum();

    PaintCounter bar(*log.verticalScrollBar());
    PaintCounter text(*log.viewport());
    for (int line = 400; line < 420; ++line) {
        window.dialog.AppendLog("Skip /data/folder/" + std::to_string(line));
        window.view.PumpMessages();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return text.paints > 0; }));
    QTest::qWait(kSeveralFramesMs);
    EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    EXPECT_NE(log.verticalScrollBar()->maximum(), endBefore) << "the range did change";
    EXPECT_EQ(bar.paints, 0);

    // Scrolled to the top, the slider moves and is painted there.
    log.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.paints > 0; }));
}
