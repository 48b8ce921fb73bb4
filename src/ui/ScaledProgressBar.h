#pragma once

#include <cstdint>

#include <QProgressBar>

// A progress bar for ranges 0..upper with upper up to 2^32 - 1. Qt bars hold int ranges, so
// a range past INT_MAX is shown halved as often as needed, positions with it. Positions are
// kept inside the range: one past the end shows full, one below 0 empty, and a new range
// pulls the current position inside it.
class ScaledProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ScaledProgressBar(QWidget* parent = nullptr);

    void SetRange32(std::uint32_t upper);
    void SetPosition(std::int64_t pos);
    std::uint32_t Upper() const { return m_nUpper; }
    std::int64_t Position() const { return m_nPos; }
    // The bar shows no text. Qt formats this text for every new position it is given, to
    // see whether it must repaint, and a run gives one after every file and chunk.
    QString text() const override { return QString(); }

protected:
    // A flat trough in the window's own colour with the style's bar drawn in it: the style's
    // whole bar is a white framed box, which beside the folder edits reads as one more edit.
    void paintEvent(QPaintEvent* event) override;

private:
    void Show();

    std::uint32_t m_nUpper = 100;
    std::int64_t m_nPos = 0;
    int m_nShift = 0;
};
