#include "ui/OpaquePaint.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {
class WindowBehindPainter : public QObject {
public:
    explicit WindowBehindPainter(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto& widget = static_cast<QWidget&>(*watched);
        // A style that polishes a widget may take the promise back (Fusion does for bars and
        // scroll bars); the widget keeps it. A style polishes before the widget is shown, and
        // before it tells the widget of a change of style.
        if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            widget.setAttribute(Qt::WA_OpaquePaintEvent);
        if (event->type() == QEvent::Paint) {
            const QWidget& window = *widget.window();
            QPainter painter(&widget);
            for (const QRect& area : static_cast<QPaintEvent*>(event)->region())
                painter.fillRect(area, window.palette().brush(window.backgroundRole()));
        }
        return false;
    }
};
}  // namespace

void PaintAllOfItself(QWidget& widget)
{
    widget.setAttribute(Qt::WA_OpaquePaintEvent);
    new WindowBehindPainter(widget);
}
