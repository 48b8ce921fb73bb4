#pragma once

#include <functional>
#include <vector>

#include <QBasicTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>

class QWidget;

// Milliseconds between two frames of the screen the widget is on.
qint64 FrameIntervalMs(const QWidget& widget);

// Paints a window at most once per frame of its screen. A run pumps the window after every
// step, and each pump would otherwise paint whatever changed since the last one, so drawing
// grew with the number of steps; now the changes of one frame are painted together, once,
// when the frame is due. The input of every pump is handled as before.
//
// A widget whose own work to show a change is dear (a text laid out anew) can leave that work
// to the frame: it keeps the change, and the pacer sends it FrameDueEvent() just before the
// frame that shows it is painted, so that work is done once a frame however often the value
// changes within it.
class FramePacer : public QObject {
    Q_OBJECT
public:
    // Milliseconds from any fixed start; the tests stand in their own clock.
    using Clock = std::function<qint64()>;

    explicit FramePacer(QWidget& window, Clock clock = {});

    // The event a widget waiting for the next frame gets before that frame is painted.
    static QEvent::Type FrameDueEvent();
    // The widget's kept changes are brought in with the next frame its window's pacer paints,
    // no later than one frame from now; a widget that waits twice before its frame is sent
    // the event once. False, and nothing waits, when the widget is not shown or its window
    // has no pacer: the widget shows its change at once.
    static bool WaitForNextFrame(QWidget& widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    static FramePacer* Of(const QWidget& widget);
    void ShowWithNextFrame(QWidget& widget);
    qint64 FrameMs() const;
    void BringInWaitingChanges();

    QWidget& m_window;
    Clock m_clock;
    qint64 m_nLastFrame = -1;
    QBasicTimer m_dueFrame;
    bool m_bPainting = false;
    bool m_bBringingIn = false;
    std::vector<QPointer<QWidget>> m_waiting;
};
