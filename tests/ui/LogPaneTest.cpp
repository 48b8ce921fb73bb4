// The activity log in the real log pane: the exact text, its size bound, and the last line
// kept in view.
#include <string>

#include <QScrollBar>
#include <QTextBlock>

#include "MainWindowFixture.h"
#include "ui/LogPane.h"

namespace {
class LogPaneTest : public ::testing::Test {
protected:
    LogPane& Log() { return window.Control<LogPane>(ids::kLog); }

    // True when the pane's last line lies inside its visible area.
    bool LastLineVisible()
    {
        QTextCursor end(Log().document());
        end.movePosition(QTextCursor::End);
        const QRect line = Log().cursorRect(end);
        const QRect area = Log().viewport()->rect();
        return line.top() >= area.top() && line.bottom() <= area.bottom();
    }

    // A text of exactly size bytes whose every position can be recognised.
    static std::string Numbered(std::size_t size)
    {
        std::string text;
        for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i % 10);
        return text;
    }

    OpenWindow<> window;
};
}  // namespace

TEST_F(LogPaneTest, TheFirstLineHasNoLeadingBreakAndLinesAreJoinedByCrLf)
{
    window.dialog.AppendLog("CheckDir /home/利用者");
    EXPECT_EQ(window.view.GetText(ids::kLog), "CheckDir /home/利用者");
    EXPECT_EQ(Log().toPlainText(), QString::fromUtf8("CheckDir /home/利用者"));

    window.dialog.AppendLog("Copy a.txt");
    EXPECT_EQ(window.view.GetText(ids::kLog), "CheckDir /home/利用者\r\nCopy a.txt");
    EXPECT_EQ(Log().document()->blockCount(), 2);
    EXPECT_EQ(Log().document()->lastBlock().text(), "Copy a.txt");
}

TEST_F(LogPaneTest, ATextOf8192BytesIsNotCut)
{
    const std::string full = Numbered(8192);
    window.view.SetText(ids::kLog, full);
    window.dialog.AppendLog("next");
    EXPECT_EQ(window.view.GetText(ids::kLog), full + "\r\nnext");
}

TEST_F(LogPaneTest, ATextOf8193BytesKeepsItsLast4096)
{
    const std::string full = Numbered(8193);
    window.view.SetText(ids::kLog, full);
    window.dialog.AppendLog("next");
    EXPECT_EQ(window.view.GetText(ids::kLog), full.substr(8193 - 4096) + "\r\nnext");
}

TEST_F(LogPaneTest, ACutThroughACharacterKeepsTheExactBytes)
{
    // Three-byte characters: the cut leaves the last 4096 bytes, which start inside one.
    std::string full;
    while (full.size() < 9000) full += "ログ";
    window.view.SetText(ids::kLog, full);
    window.dialog.AppendLog("次");
    const std::string expected = full.substr(full.size() - 4096) + "\r\n次";
    EXPECT_EQ(window.view.GetText(ids::kLog), expected);
    EXPECT_TRUE(Log().toPlainText().endsWith(QString::fromUtf8("ログ\n次")));
}

TEST_F(LogPaneTest, TheLastLineIsVisibleAfterEveryAppend)
{
    // Long lines wrap: the pane must count wrapped lines to scroll far enough.
    const std::string longLine = "Copy /home/利用者/" + std::string(300, 'x');
    for (int line = 0; line < 60; ++line) {
        SCOPED_TRACE(line);
        window.dialog.AppendLog(line % 3 == 0 ? longLine : "CheckDir /data/" + std::to_string(line));
        EXPECT_TRUE(LastLineVisible());
    }
    EXPECT_GT(Log().verticalScrollBar()->maximum(), 0);
}

TEST_F(LogPaneTest, OneAppendToAPaneFullOfWrappedLinesShowsTheLastLine)
{
    std::string text;
    for (int line = 0; line < 40; ++line) text += (line ? "\r\n" : "") + std::string(400, 'a' + line % 26);
    window.view.SetText(ids::kLog, text);
    window.dialog.AppendLog("End of Backup");
    EXPECT_TRUE(LastLineVisible());
}

TEST_F(LogPaneTest, WrappedLinesAreCountedOneByOne)
{
    window.view.SetText(ids::kLog, std::string(2000, 'w') + "\r\nshort");
    EXPECT_GT(window.view.GetLineCount(ids::kLog), 3);
    window.view.SetText(ids::kLog, "one\r\ntwo\r\nthree");
    EXPECT_EQ(window.view.GetLineCount(ids::kLog), 3);
}
