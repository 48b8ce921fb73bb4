#pragma once

#include <QDialog>

// The About box from template 100: the icon, the version line, a second line and OK.
// OK, Esc and the close box end it.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
