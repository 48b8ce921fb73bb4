#include "ui/FigureField.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

#include "ui/FramePacer.h"
#include "ui/OpaquePaint.h"

namespace {
// QLineEdit keeps this many pixels free on each side of its text.
constexpr int kEditSideMargin = 2;
// Narrower than this and the digits stop being readable; such a text is clipped instead.
constexpr int kNarrowestStretch = 60;
}  // namespace

FigureField::FigureField(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A figure changes after every file.
    PaintAllOfItself(*this);
}

void FigureField::SetFigure(const QString& text)
{
    // A run sets its figures after every file; one that reads the same is not drawn again.
    if (text == m_strFigure) return;
    m_strFigure = text;
    if (m_bWaitingForFrame) return;
    m_bWaitingForFrame = FramePacer::WaitForNextFrame(*this);
    if (!m_bWaitingForFrame) ShowFigure();
}

bool FigureField::event(QEvent* event)
{
    if (event->type() != FramePacer::FrameDueEvent()) return QLineEdit::event(event);
    m_bWaitingForFrame = false;
    ShowFigure();
    return true;
}

void FigureField::ShowFigure()
{
    if (m_strFigure == text()) return;
    setText(m_strFigure);
    FitFont();
}

int FigureField::TextRoom() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QMargins margins = textMargins();
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this).width() - margins.left() -
           margins.right() - 2 * kEditSideMargin;
}

void FigureField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    FitFont();
}

void FigureField::FitFont()
{
    QFont fitted = parentWidget() != nullptr ? parentWidget()->font() : font();
    const int needed = QFontMetrics(fitted).horizontalAdvance(text());
    const int room = TextRoom();
    if (needed > room && needed > 0) {
        fitted.setStretch(std::max(kNarrowestStretch, room * 100 / needed));
        // Stretching rounds per glyph; step down until the text really fits.
        while (fitted.stretch() > kNarrowestStretch && QFontMetrics(fitted).horizontalAdvance(text()) > room)
            fitted.setStretch(fitted.stretch() - 1);
    }
    if (fitted != font()) setFont(fitted);
}
