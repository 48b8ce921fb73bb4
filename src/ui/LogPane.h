#pragma once

#include <cstddef>
#include <string>

#include <QPlainTextEdit>

// The multi-line read-only log. It keeps the exact text it was given (lines joined by
// "\r\n", possibly cut in the middle of a character by the log's size bound) and shows it
// with line breaks. The log grows at its end and is cut at its start; both change only the
// lines they touch, and the changes of one frame reach the shown document together, as one
// cut and one tail, with the window's next frame, so an append costs the same however long
// the log is and however many lines scroll past unseen.
class LogPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent = nullptr);

    // The whole text anew, shown at once.
    void SetRawText(const std::string& text);
    // The first `drop` bytes go, then `tail` is added at the end; shown with the next frame.
    void TrimAndAppend(std::size_t drop, const std::string& tail);
    const std::string& RawText() const { return m_strRawText; }
    // Lines as shown, wrapped lines counted one by one; a line still to be shown counts one.
    int LineCount();
    // Scrolls by lines; lines still to be shown are scrolled over once they are.
    void ScrollLines(int lines);
    // Brings every change so far into the shown document now, without waiting for the frame.
    void ShowPending();

protected:
    void scrollContentsBy(int dx, int dy) override;
    // A new width or font wraps every line anew.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ClearPending();
    void ShowWhole();
    void ReplaceShown();
    void DropLeadingLines();
    void AppendShown(const std::string& tail);

    // The exact text, with every change made.
    std::string m_strRawText;
    // The changes made to the text and not shown yet, as one: the shown text with the tail
    // added loses its first m_nPendingDrop bytes, or, once that is all of the shown text,
    // the whole text is shown anew.
    bool m_bPending = false;
    bool m_bPendingWhole = false;
    std::size_t m_nPendingDrop = 0;
    std::string m_strPendingTail;
    // Line breaks in the tails added since the last frame, and the scroll asked for meanwhile.
    int m_nPendingLines = 0;
    int m_nPendingScroll = 0;
    // The text the document shows, and the same as shown: blocks split at '\n' and nowhere else.
    std::string m_strShownRaw;
    QString m_strShown;
    // Blocks from this number on are laid out by the next count: after a whole new text, a new
    // width or a new font.
    int m_nUnlaidFrom = 0;
};
