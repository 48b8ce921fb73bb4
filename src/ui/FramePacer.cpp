#include "ui/FramePacer.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWidget>

namespace {
constexpr qreal kFallbackRefreshRate = 60.0;

qint64 SteadyMs()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}
}  // namespace

FramePacer::FramePacer(QWidget& window, Clock clock)
    : QObject(&window), m_window(window), m_clock(clock ? std::move(clock) : Clock(SteadyMs))
{
    window.installEventFilter(this);
}

qint64 FrameIntervalMs(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    const qreal rate = screen != nullptr && screen->refreshRate() > 1.0 ? screen->refreshRate() : kFallbackRefreshRate;
    return std::max<qint64>(1, static_cast<qint64>(1000.0 / rate));
}

QEvent::Type FramePacer::FrameDueEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

FramePacer* FramePacer::Of(const QWidget& widget)
{
    return widget.window()->findChild<FramePacer*>(QString(), Qt::FindDirectChildrenOnly);
}

void FramePacer::ShowWithNextFrame(QWidget& widget)
{
    if (std::find(m_waiting.begin(), m_waiting.end(), &widget) != m_waiting.end()) return;
    // A frame already asked for, or already timed, brings this change in too.
    const bool frameAsked = !m_waiting.empty() || m_dueFrame.isActive();
    m_waiting.emplace_back(&widget);
    // The widget asks for its own painting once it has brought the change in; until then
    // nothing of the window need be painted again, only the frame be asked for.
    if (!frameAsked)
        QCoreApplication::postEvent(&m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool FramePacer::WaitForNextFrame(QWidget& widget)
{
    FramePacer* pacer = widget.isVisible() ? Of(widget) : nullptr;
    if (pacer == nullptr) return false;
    pacer->ShowWithNextFrame(widget);
    return true;
}

qint64 FramePacer::FrameMs() const { return FrameIntervalMs(m_window); }

void FramePacer::BringInWaitingChanges()
{
    // A widget may wait for the next frame again while it brings its change in.
    std::vector<QPointer<QWidget>> waiting;
    waiting.swap(m_waiting);
    QEvent due(FrameDueEvent());
    m_bBringingIn = true;
    for (const QPointer<QWidget>& widget : waiting)
        if (!widget.isNull()) QCoreApplication::sendEvent(widget, &due);
    m_bBringingIn = false;
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event)
{
    // The window's pending changes are painted on this request, whether posted by an update
    // or sent at once by a repaint.
    if (watched != &m_window || event->type() != QEvent::UpdateRequest || m_bPainting) return false;
    // A change brought in asks to be painted at once: it is, with the frame about to be painted.
    if (m_bBringingIn) return true;
    const qint64 now = m_clock();
    const qint64 sinceFrame = now - m_nLastFrame;
    if (m_nLastFrame < 0 || sinceFrame >= FrameMs()) {
        m_nLastFrame = now;
        BringInWaitingChanges();
        return false;
    }
    // Painted with the rest of this frame's changes when the frame is due.
    if (!m_dueFrame.isActive()) m_dueFrame.start(static_cast<int>(FrameMs() - sinceFrame), Qt::PreciseTimer, this);
    return true;
}

void FramePacer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_dueFrame.timerId()) return QObject::timerEvent(event);
    const qint64 now = m_clock();
    // A timer may fire a little early; the frame is painted when it is due, not before.
    if (now - m_nLastFrame < FrameMs()) {
        m_dueFrame.start(static_cast<int>(FrameMs() - (now - m_nLastFrame)), Qt::PreciseTimer, this);
        return;
    }
    m_dueFrame.stop();
    m_nLastFrame = now;
    // What the changes brought in ask to have painted is painted by this one request.
    BringInWaitingChanges();
    QEvent request(QEvent::UpdateRequest);
    m_bPainting = true;
    QCoreApplication::sendEvent(&m_window, &request);
    m_bPainting = false;
}
