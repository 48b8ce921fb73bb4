#pragma once

#include <string>

#include <QPlainTextEdit>

// The multi-line read-only log. It keeps the exact text it was given (lines joined by
// "\r\n", possibly cut in the middle of a character by the log's size bound) and shows it
// with line breaks.
class LogPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent = nullptr);

    void SetRawText(const std::string& text);
    const std::string& RawText() const { return m_strRawText; }
    // Lines as shown, wrapped lines counted one by one.
    int LineCount();
    void ScrollLines(int lines);

private:
    std::string m_strRawText;
};
