#pragma once

#include <cstddef>
#include <string>

#include <QPlainTextEdit>

// The multi-line read-only log. It keeps the exact text it was given (lines joined by
// "\r\n", possibly cut in the middle of a character by the log's size bound) and shows it
// with line breaks. The log grows at its end and is cut at its start; both change only the
// lines they touch, so an append costs the same however long the log is.
class LogPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent = nullptr);

    // The whole text anew.
    void SetRawText(const std::string& text);
    // The first `drop` bytes go, then `tail` is added at the end.
    void TrimAndAppend(std::size_t drop, const std::string& tail);
    const std::string& RawText() const { return m_strRawText; }
    // Lines as shown, wrapped lines counted one by one.
    int LineCount();
    void ScrollLines(int lines);

protected:
    void scrollContentsBy(int dx, int dy) override;
    // A new width or font wraps every line anew.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowWhole();
    void DropLeadingLines();
    void AppendShown(const std::string& tail);

    std::string m_strRawText;
    // What the document holds: the raw text as shown, blocks split at '\n' and nowhere else.
    QString m_strShown;
    // Blocks from this number on may not be laid out yet, so their wrapped lines are uncounted.
    int m_nUnlaidFrom = 0;
};
