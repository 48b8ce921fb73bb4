#pragma once

#include <QFont>
#include <QLineEdit>

// One of the read-only, right-aligned figures (total, examined, remaining time, speed). The
// template makes their boxes narrow, and the dialog font's digits can be wider than the
// box allows: a text that would not fit is drawn narrower rather than losing its leading
// digits, which would show a wrong number.
//
// A run sets its figures after every file, hundreds of times a frame; the edit takes the
// last of them, and lays it out, with the window's next frame.
class FigureField : public QLineEdit {
public:
    explicit FigureField(QWidget* parent);

    void SetFigure(const QString& text);
    // The figure last set, shown or still to be shown.
    const QString& Figure() const { return m_strFigure; }
    // The width the text may take inside the frame and the edit's own margins.
    int TextRoom() const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowFigure();
    void FitFont();

    QString m_strFigure;
    bool m_bWaitingForFrame = false;
};
