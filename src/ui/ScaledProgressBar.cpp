#include "ui/ScaledProgressBar.h"

#include <algorithm>
#include <limits>

#include <QPainter>
#include <QStyleOptionProgressBar>

#include "ui/OpaquePaint.h"

ScaledProgressBar::ScaledProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    // A run moves the bars after every file and chunk.
    PaintAllOfItself(*this);
    Show();
}

void ScaledProgressBar::SetRange32(std::uint32_t upper)
{
    if (upper == m_nUpper) return;
    m_nUpper = upper;
    m_nShift = 0;
    while ((upper >> m_nShift) > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) ++m_nShift;
    m_nPos = std::min<std::int64_t>(m_nPos, m_nUpper);
    Show();
}

void ScaledProgressBar::SetPosition(std::int64_t pos)
{
    // A run sets the bars after every chunk and file; a bar that stays put is not drawn again.
    const std::int64_t clamped = std::clamp<std::int64_t>(pos, 0, m_nUpper);
    if (clamped == m_nPos) return;
    m_nPos = clamped;
    Show();
}

void ScaledProgressBar::Show()
{
    // A Qt bar at a new value repaints at once, whenever its paint is not the one it last did
    // itself, which this bar's own paint never is: a run's bars repainted after every file
    // and chunk. With updates held while the value changes, the bar is only marked to be
    // painted, with the window's next frame (enabling updates again marks it).
    const bool hold = updatesEnabled();
    if (hold) setUpdatesEnabled(false);
    // An empty range would turn a Qt bar into a busy indicator; it shows as an empty bar.
    if (m_nUpper == 0) {
        setRange(0, 1);
        setValue(0);
    } else {
        setRange(0, static_cast<int>(m_nUpper >> m_nShift));
        setValue(static_cast<int>(m_nPos >> m_nShift));
    }
    if (hold) setUpdatesEnabled(true);
}

void ScaledProgressBar::paintEvent(QPaintEvent*)
{
    // A shade darker than the window, as a trough.
    constexpr int kTroughDarkerPercent = 112;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(kTroughDarkerPercent));
    // Some styles draw an empty bar's edge as a line of its own.
    if (value() <= minimum()) return;
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBarContents, &option, &painter, this);
}
