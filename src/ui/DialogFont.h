#pragma once

#include <QFont>
#include <QRect>

#include "ui/DialogTemplate.h"

// The template's font, asked for by name. The Japanese Windows family names are mapped to
// Japanese families present here, so that the dialog-unit metrics come from a Japanese
// proportional font and not from whatever fontconfig offers for an unknown name.
QFont DialogFont(const DialogTemplate& dialogTemplate);

// Dialog units of one font: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(int x, int y, int w, int h) const;
    int BaseWidth() const { return m_nBaseWidth; }
    int BaseHeight() const { return m_nBaseHeight; }

private:
    int m_nBaseWidth;
    int m_nBaseHeight;
};
