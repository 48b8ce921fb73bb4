#include "ui/LogPane.h"

#include <algorithm>

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "ui/FramePacer.h"
#include "ui/OpaquePaint.h"
#include "ui/Utf8Text.h"

namespace {
// The raw text as the pane shows it. "\r\n" is a line break and a lone "\r" (half a separator
// left by the size bound) is nothing. Every other character that a text document takes for
// a block break becomes "\n", so that '\n' alone splits the shown text into the document's
// blocks.
QString Shown(std::string_view raw)
{
    QString shown = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    for (QChar& c : shown) {
        if (c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1)) c = QLatin1Char('\n');
    }
    return shown;
}

// True when the text ends part-way through a UTF-8 sequence: what follows may complete it,
// and the two halves do not show as they show together.
bool EndsInsideCharacter(const std::string& text)
{
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back;
    }
    return false;
}

// The log's scroll bar. Bringing a frame's lines in changes its range and value several
// times, as a rule leaving the slider where it was painted: the bar holds its repaints while
// the lines come in and is painted again only when what it shows has changed.
class LogScrollBar : public QScrollBar {
public:
    explicit LogScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) { PaintAllOfItself(*this); }

    void HoldRepaints() { m_bHeld = true; }
    void ReleaseRepaints()
    {
        m_bHeld = false;
        if (Showing() != m_shown) QScrollBar::sliderChange(SliderValueChange);
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (m_bHeld) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        m_shown = Showing();
        QScrollBar::paintEvent(event);
    }

private:
    // The slider's place, and the arrows, which show whether the bar is at an end.
    struct Shown {
        QRect slider;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Shown&) const = default;
    };
    Shown Showing() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    bool m_bHeld = false;
    Shown m_shown;
};
}  // namespace

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent)
{
    // In a dialog Tab moves on to the next control, as it does from every other field.
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBar(new LogScrollBar(this));
}

void LogPane::SetRawText(const std::string& text)
{
    ClearPending();
    m_strRawText = text;
    m_strShownRaw = text;
    ShowWhole();
}

void LogPane::TrimAndAppend(std::size_t drop, const std::string& tail)
{
    drop = std::min(drop, m_strRawText.size());
    m_strRawText.erase(0, drop);
    m_strRawText += tail;
    m_nPendingLines += static_cast<int>(std::count(tail.begin(), tail.end(), '\n'));
    if (!m_bPendingWhole) {
        m_nPendingDrop += drop;
        // Cut after cut within one frame can take all the shown text, and the tails with it.
        if (m_nPendingDrop > 0 && m_nPendingDrop >= m_strShownRaw.size()) {
            m_bPendingWhole = true;
            m_strPendingTail.clear();
        } else {
            m_strPendingTail += tail;
        }
    }
    if (m_bPending) return;
    m_bPending = true;
    if (!FramePacer::WaitForNextFrame(*this)) ShowPending();
}

void LogPane::ClearPending()
{
    m_bPending = false;
    m_bPendingWhole = false;
    m_nPendingDrop = 0;
    m_strPendingTail.clear();
    m_nPendingLines = 0;
    m_nPendingScroll = 0;
}

void LogPane::ShowPending()
{
    if (!m_bPending) return;
    auto& bar = static_cast<LogScrollBar&>(*verticalScrollBar());
    bar.HoldRepaints();
    if (m_bPendingWhole) {
        ReplaceShown();
    } else {
        if (m_nPendingDrop > 0) {
            m_strShownRaw.erase(0, std::min(m_nPendingDrop, m_strShownRaw.size()));
            DropLeadingLines();
        }
        AppendShown(m_strPendingTail);
        // The lines added are laid out as they come into view, not for the count.
        if (m_nUnlaidFrom > 0) m_nUnlaidFrom = document()->blockCount();
    }
    const int scroll = m_nPendingScroll;
    ClearPending();
    if (scroll != 0) bar.setValue(bar.value() + scroll);
    bar.ReleaseRepaints();
}

bool LogPane::event(QEvent* event)
{
    if (event->type() != FramePacer::FrameDueEvent()) return QPlainTextEdit::event(event);
    ShowPending();
    return true;
}

void LogPane::ShowWhole()
{
    m_strShown = Shown(m_strShownRaw);
    setPlainText(m_strShown);
    m_nUnlaidFrom = 0;
}

// Every shown line goes: the frame's lines are more than the log keeps. Unlike a new text
// set from outside, the pane keeps its place and lays out no line for the count: the scroll
// asked for with the appends reaches the last line, which the pane lays out to find its end.
void LogPane::ReplaceShown()
{
    m_strShownRaw = m_strRawText;
    m_strShown = Shown(m_strShownRaw);
    // Placed by position, not moved by text units: such a move lays lines out to learn
    // where it stands.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(document()->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(m_strShown);
    cursor.endEditBlock();
    m_nUnlaidFrom = document()->blockCount();
}

// The kept text's lines after its first line break are the document's last lines as they
// stand; the lines above them go, and only the first kept line, cut part-way, is set anew.
void LogPane::DropLeadingLines()
{
    const QString kept = Shown(m_strShownRaw);
    const qsizetype firstBreak = kept.indexOf(QLatin1Char('\n'));
    const int keptBlocks = static_cast<int>(kept.count(QLatin1Char('\n'))) + 1;
    const int dropBlocks = document()->blockCount() - keptBlocks;
    const QStringView unchanged = firstBreak < 0 ? QStringView() : QStringView(kept).mid(firstBreak);
    if (dropBlocks < 0 || !QStringView(m_strShown).endsWith(unchanged)) {
        ShowWhole();
        return;
    }
    const QTextBlock firstKept = document()->findBlockByNumber(dropBlocks);
    QTextCursor cursor(document());
    cursor.setPosition(firstKept.position() + firstKept.length() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(firstBreak < 0 ? kept : kept.left(firstBreak));
    m_strShown = kept;
}

void LogPane::AppendShown(const std::string& tail)
{
    if (tail.empty()) return;
    const bool joinsCleanly = !EndsInsideCharacter(m_strShownRaw);
    m_strShownRaw += tail;
    if (!joinsCleanly) {
        ShowWhole();
        return;
    }
    const QString added = Shown(tail);
    QTextCursor cursor(document());
    // In an edit block the cursor does not lay lines out to learn where it stands.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(added);
    cursor.endEditBlock();
    m_strShown += added;
}

int LogPane::LineCount()
{
    // Blocks are laid out lazily, as they come into view, and counted with their wrapped lines
    // from then on. A whole new text is laid out here once, so that its count is exact at
    // once; appended lines are laid out when they are shown, not for the count: the scroll by
    // the count reaches the last line either way, and lines that pass by unseen cost nothing.
    for (QTextBlock block = document()->findBlockByNumber(m_nUnlaidFrom); block.isValid(); block = block.next()) {
        if (block.layout()->lineCount() == 0) document()->documentLayout()->blockBoundingRect(block);
    }
    m_nUnlaidFrom = document()->blockCount();
    return document()->lineCount() + m_nPendingLines;
}

void LogPane::ScrollLines(int lines)
{
    if (m_bPending) {
        m_nPendingScroll += lines;
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + lines);
}

void LogPane::scrollContentsBy(int dx, int dy)
{
    // Moving the drawn lines at once would copy the pane's pixels for every log line; the
    // lines in view are drawn with the window's next frame instead.
    viewport()->setUpdatesEnabled(false);
    QPlainTextEdit::scrollContentsBy(dx, dy);
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
}

void LogPane::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    m_nUnlaidFrom = 0;
}

void LogPane::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_nUnlaidFrom = 0;
}
