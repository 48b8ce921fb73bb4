#include "ui/LogPane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "ui/Utf8Text.h"

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent)
{
    // In a dialog Tab moves on to the next control, as it does from every other field.
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
}

void LogPane::SetRawText(const std::string& text)
{
    m_strRawText = text;
    QString shown = FromUtf8(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));  // half a separator left by the size bound
    setPlainText(shown);
}

int LogPane::LineCount()
{
    // The layout is made lazily; the count must include every wrapped line.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.layout()->lineCount() == 0) document()->documentLayout()->blockBoundingRect(block);
        lines += qMax(1, block.layout()->lineCount());
    }
    return lines;
}

void LogPane::ScrollLines(int lines)
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + lines);
}
