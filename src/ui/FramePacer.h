#pragma once

#include <functional>

#include <QBasicTimer>
#include <QObject>

class QWidget;

// Milliseconds between two frames of the screen the widget is on.
qint64 FrameIntervalMs(const QWidget& widget);

// Paints a window at most once per frame of its screen. A run pumps the window after every
// step, and each pump would otherwise paint whatever changed since the last one, so drawing
// grew with the number of steps; now the changes of one frame are painted together, once,
// when the frame is due. The input of every pump is handled as before.
class FramePacer : public QObject {
public:
    // Milliseconds from any fixed start; the tests stand in their own clock.
    using Clock = std::function<qint64()>;

    explicit FramePacer(QWidget& window, Clock clock = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    qint64 FrameMs() const;

    QWidget& m_window;
    Clock m_clock;
    qint64 m_nLastFrame = -1;
    QBasicTimer m_dueFrame;
    bool m_bPainting = false;
};
