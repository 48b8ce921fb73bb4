#pragma once

#include <QFont>
#include <QLineEdit>

// One of the read-only, right-aligned figures (total, examined, remaining time, speed). The
// template makes their boxes narrow, and the dialog font's digits can be wider than the
// box allows: a text that would not fit is drawn narrower rather than losing its leading
// digits, which would show a wrong number.
class FigureField : public QLineEdit {
public:
    explicit FigureField(QWidget* parent);

    void SetFigure(const QString& text);
    // The width the text may take inside the frame and the edit's own margins.
    int TextRoom() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitFont();
};
