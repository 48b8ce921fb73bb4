// The activity log in the real log pane: the exact text, its size bound, and the last line
// kept in view.
#include <algorithm>
#include <string>
#include <vector>

#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "MainWindowFixture.h"
#include "ui/LogPane.h"

namespace {
class LogPaneTest : public ::testing::Test {
protected:
    LogPane& Log() { return window.Control<LogPane>(ids::kLog); }
    // The pane once the lines appended so far have reached its document, as they do with the
    // window's next frame.
    LogPane& Shown()
    {
        Log().ShowPending();
        return Log();
    }

    // True when the pane's last line lies inside its visible area.
    bool LastLineVisible()
    {
        Log().ShowPending();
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
    EXPECT_EQ(Shown().toPlainText(), QString::fromUtf8("CheckDir /home/利用者"));

    window.dialog.AppendLog("Copy a.txt");
    EXPECT_EQ(window.view.GetText(ids::kLog), "CheckDir /home/利用者\r\nCopy a.txt");
    EXPECT_EQ(Shown().document()->blockCount(), 2);
    EXPECT_EQ(Log().document()->lastBlock().text(), "Copy a.txt");
}

TEST_F(LogPaneTest, ItsEdgeIsDrawnOnAllFourSidesAgainstTheWhiteText)
{
    const QImage pane = Log().grab().toImage();
    const QRgb text = pane.pixel(pane.width() / 3, pane.height() / 2);
    const struct {
        const char* side;
        QPoint at;
    } edges[] = {
        {"top", {pane.width() / 3, 0}},
        {"bottom", {pane.width() / 3, pane.height() - 1}},
        {"left", {0, pane.height() / 2}},
        {"right", {pane.width() - 1, pane.height() / 2}},
    };
    for (const auto& edge : edges) EXPECT_NE(pane.pixel(edge.at), text) << edge.side;
}

// Names in the log may be Korean or Chinese: some font installed with the program must draw
// them, else they show as empty boxes (the Japanese font alone has no Hangul).
TEST_F(LogPaneTest, HangulAndChineseNamesAreDrawnByAFontThatHasTheirGlyphs)
{
    for (const char* text : {"Copy /backup/한국어 문서.txt", "Copy /backup/简体中文.txt", "Copy /backup/繁體中文.txt"}) {
        SCOPED_TRACE(text);
        QTextLayout layout(QString::fromUtf8(text), Log().font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int drawn = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont font = run.rawFont();
            for (const quint32 glyph : run.glyphIndexes()) {
                EXPECT_NE(glyph, 0u) << font.familyName().toStdString() << " lacks a glyph";
                ++drawn;
            }
        }
        EXPECT_GT(drawn, 0);
    }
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
    EXPECT_TRUE(Shown().toPlainText().endsWith(QString::fromUtf8("ログ\n次")));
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

namespace {
// One way the log pane's text changes: a whole new text, or a cut at the start and a tail.
struct LogEdit {
    std::size_t drop;
    std::string tail;
    bool whole = false;
};

struct ShownCase {
    const char* id;
    std::vector<LogEdit> edits;
};

// The pane's document as lines, compared by text.
std::vector<QString> Blocks(const LogPane& pane)
{
    std::vector<QString> blocks;
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
        blocks.push_back(block.text());
    return blocks;
}
}  // namespace

TEST_F(LogPaneTest, ATextChangedAtItsEndsShowsAsTheWholeTextShows)
{
    const std::string lines = "CheckDir /a\r\nCopy /a/ログ.txt\r\nSkip /a/b";
    const ShownCase cases[] = {
        {"append to empty", {{0, "Copy a"}}},
        {"append lines", {{0, lines}, {0, "\r\nEnd of Backup"}}},
        {"cut inside the first line", {{0, lines}, {5, "\r\nx"}}},
        {"cut at a line start", {{0, lines}, {13, "\r\nx"}}},
        {"cut between CR and LF", {{0, lines}, {12, "\r\nx"}}},
        {"cut just after CR LF", {{0, lines}, {13, ""}}},
        {"cut inside a character", {{0, lines}, {23, "\r\n次"}}},
        {"cut into the last line", {{0, lines}, {40, "\r\nx"}}},
        {"cut everything", {{0, lines}, {1000, "new"}}},
        {"tail completes a character", {{0, "ab\xE3\x83", true}, {0, "\xAD\r\nc"}}},
        {"paragraph separator in a name", {{0, "Copy /a\xE2\x80\xA9" "b"}, {3, "\r\nSkip /c"}}},
        {"lone LF in a name", {{0, "Copy /a\nb\r\nSkip"}, {9, "\r\nx"}}},
        {"empty lines", {{0, "\r\n\r\n\r\n"}, {2, "\r\n"}, {1, "z"}}},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.id);
        LogPane pane;
        std::string raw;
        for (const LogEdit& edit : c.edits) {
            if (edit.whole) {
                raw = edit.tail;
                pane.SetRawText(raw);
                continue;
            }
            raw.erase(0, std::min(edit.drop, raw.size()));
            raw += edit.tail;
            pane.TrimAndAppend(edit.drop, edit.tail);
            pane.ShowPending();
            EXPECT_EQ(pane.RawText(), raw);
            LogPane whole;
            whole.SetRawText(raw);
            EXPECT_EQ(Blocks(pane), Blocks(whole));
        }
    }
}

TEST_F(LogPaneTest, AppendsAndCutsTouchOnlyTheEndsOfTheDocument)
{
    // Every change the document reports: where it starts, how much went, how much came.
    struct Change {
        int from, removed, added;
    };
    std::vector<Change> changes;
    QObject::connect(Log().document(), &QTextDocument::contentsChange,
                     [&](int from, int removed, int added) { changes.push_back({from, removed, added}); });
    int cuts = 0;
    for (int line = 0; line < 600; ++line) {
        SCOPED_TRACE(line);
        const int lengthBefore = Log().document()->characterCount();
        const bool cutComing = window.view.GetText(ids::kLog).size() > 8192;
        changes.clear();
        window.dialog.AppendLog("Skip /home/利用者/data/file" + std::to_string(line) + ".dat");
        Log().ShowPending();
        ASSERT_FALSE(changes.empty());
        if (cutComing) {
            ++cuts;
            // Lines go from the top; what is set anew is no more than the first kept line.
            EXPECT_EQ(changes.front().from, 0);
            EXPECT_GT(changes.front().removed, 3000);
            EXPECT_LT(changes.front().added, 80);
        }
        // The line itself is added after everything kept.
        const Change& append = changes.back();
        EXPECT_EQ(append.removed, 0);
        EXPECT_EQ(append.from + append.added, Log().document()->characterCount() - 1);
        if (!cutComing) {
            EXPECT_EQ(append.from, lengthBefore - 1);
        }
        EXPECT_TRUE(LastLineVisible());
    }
    EXPECT_GT(cuts, 3);
}

TEST_F(LogPaneTest, ABurstOfLinesWithinOneFrameShowsAsTheWholeTextShowsWithTheLastInView)
{
    // A no-change run appends hundreds of lines a frame: the log's bound cuts again and
    // again before the frame shows any of them.
    struct BurstCase {
        const char* id;
        int before;  // lines shown before the burst
        int burst;   // lines appended within one frame
    };
    const BurstCase cases[] = {
        {"a few lines, no cut", 5, 3},
        {"one cut, older lines kept", 150, 40},
        {"cuts past everything shown", 150, 400},
        {"cuts past everything, from empty", 0, 600},
        {"long wrapped lines", 20, 120},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string wide = c.id == std::string("long wrapped lines") ? std::string(260, 'w') : "";
        window.view.SetText(ids::kLog, "");
        for (int line = 0; line < c.before; ++line) window.dialog.AppendLog("CheckDir /data/" + std::to_string(line));
        Log().ShowPending();
        for (int line = 0; line < c.burst; ++line)
            window.dialog.AppendLog("Skip /home/利用者/" + wide + std::to_string(line) + ".dat");
        const std::string raw = window.view.GetText(ids::kLog);
        EXPECT_EQ(raw.substr(raw.rfind("\r\n") + 2), "Skip /home/利用者/" + wide + std::to_string(c.burst - 1) + ".dat");
        Log().ShowPending();
        LogPane whole;
        whole.SetRawText(raw);
        EXPECT_EQ(Blocks(Log()), Blocks(whole));
        EXPECT_TRUE(LastLineVisible());
        EXPECT_EQ(Log().RawText(), raw);
    }
}

TEST_F(LogPaneTest, TheLinesOfOneFrameAreShownTogetherWithTheLastInView)
{
    window.dialog.AppendLog("CheckDir /data");
    Log().ShowPending();
    // The text is exact at once; the document takes the lines when the frame is due.
    for (int line = 0; line < 30; ++line) window.dialog.AppendLog("Skip /data/" + std::to_string(line));
    EXPECT_EQ(window.view.GetText(ids::kLog).substr(window.view.GetText(ids::kLog).rfind("\r\n")), "\r\nSkip /data/29");
    EXPECT_EQ(Log().document()->blockCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().document()->blockCount() == 31; }));
    EXPECT_EQ(Log().document()->lastBlock().text(), "Skip /data/29");
    const QRect line = Log().cursorRect(QTextCursor(Log().document()->lastBlock()));
    EXPECT_LE(line.bottom(), Log().viewport()->rect().bottom());
    EXPECT_GE(line.top(), 0);

    // A whole new text is shown at once and drops what was still to come.
    window.dialog.AppendLog("pending");
    window.view.SetText(ids::kLog, "anew");
    EXPECT_EQ(Log().toPlainText(), "anew");
    QTest::qWait(100);
    EXPECT_EQ(Log().toPlainText(), "anew");
}
