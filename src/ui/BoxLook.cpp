#include "ui/BoxLook.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace {
// A title bar's icon and its three buttons take about this many lines of the dialog font;
// its caption is often drawn bold and a little larger.
constexpr int kTitleBarButtonsInLines = 6;
constexpr int kCaptionScalePercent = 125;
}  // namespace

int LeastBoxWidth(const QString& caption, const QFont& dialogFont)
{
    QFont captionFont = dialogFont;
    captionFont.setBold(true);
    const QFontMetrics metrics(captionFont);
    return metrics.horizontalAdvance(caption) * kCaptionScalePercent / 100 + kTitleBarButtonsInLines * metrics.height();
}

void FitBoxToDialog(QMessageBox& box, const QFont& dialogFont)
{
    box.setFont(dialogFont);
    // The box sizes itself to its layout when shown; a row of this width makes it no narrower.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(LeastBoxWidth(box.windowTitle(), dialogFont), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}
