// The bars take the engine's 32-bit ranges on Qt's int ranges.
#include <cstdint>

#include <QImage>
#include <QPixmap>

#include "MainWindowFixture.h"
#include "ui/ScaledProgressBar.h"

namespace {
// 2147483648, one more than an int can hold. The 1 is widened before the shift because the result
// would not fit in a 32-bit int.
constexpr std::int64_t k2Pow31 = std::int64_t{1} << 31;

class ProgressBarTest : public ::testing::Test {
protected:
    // The id must belong to a scaled bar: the cast behind this gives null for another type, and
    // the result is dereferenced unchecked.
    ScaledProgressBar& Bar(int id) { return window.Control<ScaledProgressBar>(id); }
    OpenWindow<> window;
};
}  // namespace

TEST_F(ProgressBarTest, RangesUpTo2Pow32AndTheirPositionsShowInProportion)
{
    struct Case {
        const char* name;
        std::uint32_t upper;
        // Signed and wider than the range, so that a case can lie below zero or past the largest
        // end.
        std::int64_t pos;
        double shownFraction;
    };
    const Case cases[] = {
        {"small range", 1000, 250, 0.25},
        {"INT_MAX", 2147483647u, 2147483647, 1.0},
        {"2^31 full", 2147483648u, k2Pow31, 1.0},
        {"2^31 half", 2147483648u, k2Pow31 / 2, 0.5},
        {"2^31 quarter", 2147483648u, k2Pow31 / 4, 0.25},
        {"2^31 past the end", 2147483648u, k2Pow31 + 12345, 1.0},
        {"2^32 - 1 full", 4294967295u, 4294967295, 1.0},
        {"below zero", 1000, -5, 0.0},
    };
    // One bar serves all cases, so each range also replaces the one before it. Position 2147495993
    // on a range of 2147483648 must stop at the end, and -5 at the start.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        window.view.SetBarRange(ids::PairBar(2), testCase.upper);
        window.view.SetBarPos(ids::PairBar(2), testCase.pos);
        ScaledProgressBar& bar = Bar(ids::PairBar(2));
        EXPECT_EQ(bar.minimum(), 0);
        EXPECT_GT(bar.maximum(), 0);
        EXPECT_GE(bar.value(), 0);
        // Only the proportion is compared, which leaves the bar free to choose its int scale. An
        // exact quarter needs a maximum that four divides, such as 250 of 1000.
        EXPECT_DOUBLE_EQ(static_cast<double>(bar.value()) / bar.maximum(), testCase.shownFraction);
    }
}

TEST_F(ProgressBarTest, OneStepBelowTheEndOf2Pow31IsNotShownFull)
{
    window.view.SetBarRange(ids::kFileBar, 2147483648u);
    // On a range halved to fit an int, 2147483646 would become 1073741823 of 1073741824, still one
    // step short of full.
    window.view.SetBarPos(ids::kFileBar, k2Pow31 - 2);
    EXPECT_LT(Bar(ids::kFileBar).value(), Bar(ids::kFileBar).maximum());
}

TEST_F(ProgressBarTest, ANarrowerRangePullsThePositionToItsEnd)
{
    window.view.SetBarRange(ids::kFileBar, 1000);
    window.view.SetBarPos(ids::kFileBar, 800);
    // No position is set after this, so the range change itself must bring 800 down to 500.
    window.view.SetBarRange(ids::kFileBar, 500);
    EXPECT_EQ(Bar(ids::kFileBar).value(), Bar(ids::kFileBar).maximum());
    EXPECT_EQ(Bar(ids::kFileBar).Position(), 500);
}

TEST_F(ProgressBarTest, AnEmptyRangeShowsAnEmptyBarNotABusyOne)
{
    window.view.SetBarRange(ids::kFileBar, 0);
    window.view.SetBarPos(ids::kFileBar, 0);
    // Qt shows a busy indicator when minimum and maximum are both 0, so the bar must keep a real
    // range even for an upper end of 0.
    EXPECT_LT(Bar(ids::kFileBar).minimum(), Bar(ids::kFileBar).maximum());
    EXPECT_EQ(Bar(ids::kFileBar).value(), 0);
}

// A bar is a flat trough a shade darker than the window, with the style's bar in it: no
// white field and no frame, which would make it one more edit beside the folder edits.
TEST_F(ProgressBarTest, ABarIsAFlatTroughWithoutAnEditsFieldOrFrame)
{
    for (int id : {ids::PairBar(0), ids::kFileBar}) {
        SCOPED_TRACE(id);
        ScaledProgressBar& bar = Bar(id);
        const QRgb trough = bar.palette().color(QPalette::Window).darker(112).rgb();
        window.view.SetBarRange(id, 100);
        window.view.SetBarPos(id, 0);
        const QImage empty = bar.grab().toImage();
        // Counts each pixel that differs from the trough. At position 0 even the edge pixels must
        // match, so a frame or a rounded corner would show up here.
        int otherPixels = 0;
        for (int y = 0; y < empty.height(); ++y)
            for (int x = 0; x < empty.width(); ++x) otherPixels += empty.pixel(x, y) != trough;
        EXPECT_EQ(otherPixels, 0);
        // If the trough had the colour of an edit's field, the count above could not tell the two
        // apart.
        EXPECT_NE(trough, bar.palette().color(QPalette::Base).rgb());

        window.view.SetBarPos(id, 50);
        const QImage half = bar.grab().toImage();
        // At 50 of 100 the filled part ends near half the width. The samples at a quarter and
        // three quarters lie well clear of that edge: x 50 and 150 on a bar 200 wide.
        const int middle = half.height() / 2;
        EXPECT_NE(half.pixel(half.width() / 4, middle), trough);
        EXPECT_EQ(half.pixel(half.width() * 3 / 4, middle), trough);
    }
}

TEST_F(ProgressBarTest, APairTotalOf2Pow31FillsThePairBarWhenEverythingIsExamined)
{
    // The totals are set by hand, so the path from the dialog's counters to the pair's bar is
    // tested without a run.
    window.dialog.m_nTotalBytes = k2Pow31;
    window.dialog.m_nCheckedBytes = k2Pow31;
    window.dialog.UpdatePairProgress(3);
    EXPECT_EQ(Bar(ids::PairBar(3)).Upper(), 2147483648u);
    EXPECT_EQ(Bar(ids::PairBar(3)).value(), Bar(ids::PairBar(3)).maximum());

    window.dialog.m_nCheckedBytes = k2Pow31 / 2;
    window.dialog.UpdatePairProgress(3);
    // Doubling the value avoids an integer division, which would round and hide an odd maximum.
    EXPECT_EQ(Bar(ids::PairBar(3)).value() * 2, Bar(ids::PairBar(3)).maximum());
}
