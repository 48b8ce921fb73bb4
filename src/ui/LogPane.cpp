#include "ui/LogPane.h"

#include <algorithm>

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "ui/FramePacer.h"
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
}  // namespace

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent)
{
    // In a dialog Tab moves on to the next control, as it does from every other field.
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
}

void LogPane::SetRawText(const std::string& text)
{
    m_pending.clear();
    m_nPendingScroll = 0;
    m_dueFrame.stop();
    m_strRawText = text;
    m_strShownRaw = text;
    ShowWhole();
}

void LogPane::TrimAndAppend(std::size_t drop, const std::string& tail)
{
    drop = std::min(drop, m_strRawText.size());
    m_strRawText.erase(0, drop);
    m_strRawText += tail;
    // Appends one after the other are one append.
    if (drop == 0 && !m_pending.empty()) {
        m_pending.back().tail += tail;
    } else {
        m_pending.push_back({drop, tail});
    }
    if (!m_dueFrame.isActive()) m_dueFrame.start(static_cast<int>(FrameIntervalMs(*this)), this);
}

void LogPane::ShowPending()
{
    m_dueFrame.stop();
    for (const Edit& edit : m_pending) {
        if (edit.drop > 0) {
            m_strShownRaw.erase(0, std::min(edit.drop, m_strShownRaw.size()));
            DropLeadingLines();
        }
        AppendShown(edit.tail);
    }
    m_pending.clear();
    if (m_nPendingScroll != 0) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + m_nPendingScroll);
        m_nPendingScroll = 0;
    }
}

void LogPane::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_dueFrame.timerId()) {
        ShowPending();
        return;
    }
    QPlainTextEdit::timerEvent(event);
}

void LogPane::ShowWhole()
{
    m_strShown = Shown(m_strShownRaw);
    setPlainText(m_strShown);
    m_nUnlaidFrom = 0;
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
    int pendingLines = 0;
    for (const Edit& edit : m_pending) pendingLines += static_cast<int>(std::count(edit.tail.begin(), edit.tail.end(), '\n'));
    return document()->lineCount() + pendingLines;
}

void LogPane::ScrollLines(int lines)
{
    if (!m_pending.empty()) {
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
