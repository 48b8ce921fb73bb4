#include "ui/HeldKeyFilter.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

bool HeldKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    QWidget* window = widget->window();
    const bool pressed = event->type() == QEvent::KeyPress;

    // A fresh press belongs to the window it reaches.
    if (pressed && !key.isAutoRepeat()) {
        m_pressedIn[key.key()] = window;
        return false;
    }
    const auto owner = m_pressedIn.find(key.key());
    // Held since before this program saw it: nothing to compare with.
    if (owner == m_pressedIn.end()) return false;
    // A window closed meanwhile counts as another window.
    const bool elsewhere = owner->second != window;
    if (!pressed && !key.isAutoRepeat()) m_pressedIn.erase(owner);
    return elsewhere;
}
