/*
 * Supplies a template's font and converts dialog units to pixels by that font's metrics.
 * DialogFont registers the Japanese substitutes before it creates the font, and DialogUnits
 * measures the font once, so a changed font needs a new DialogUnits.
 */
#include "ui/DialogFont.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace {
const QStringList kJapaneseGothicFamilies = {
    "IPAPGothic", "IPA Pゴシック", "VL PGothic", "Noto Sans CJK JP", "TakaoPGothic", "IPAGothic",
};

void InstallJapaneseSubstitutions()
{
    // The static's initialiser runs once, so repeated calls do not append the same families again.
    static const bool installed = [] {
        for (const char* family : {"ＭＳ Ｐゴシック", "MS PGothic"})
            QFont::insertSubstitutions(QString::fromUtf8(family), kJapaneseGothicFamilies);
        return true;
    }();
    (void)installed;
}

// Rounds a * b / c to the nearest integer, as dialog-unit conversion does.
int ScaleRounded(int a, int b, int c)
{
    // Half the divisor is added away from zero before the division: 235 units at base width 6 give
    // (1410 + 2) / 4 = 353 pixels.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}
}  // namespace

QFont DialogFont(const DialogTemplate& dialogTemplate)
{
    InstallJapaneseSubstitutions();
    QFont font(QString::fromUtf8(dialogTemplate.fontFamily));
    font.setPointSize(dialogTemplate.fontPointSize);
    return font;
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width over the 52 Latin letters, rounded to a whole pixel.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves the width per letter pair, rounding up: 338 pixels give 13, then (13 + 1) / 2 = 7.
    m_nBaseWidth = (letters / 26 + 1) / 2;
    m_nBaseHeight = metrics.height();
}

int DialogUnits::ToPixelsX(int units) const { return ScaleRounded(units, m_nBaseWidth, 4); }

int DialogUnits::ToPixelsY(int units) const { return ScaleRounded(units, m_nBaseHeight, 8); }

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const
{
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(w), ToPixelsY(h));
}
