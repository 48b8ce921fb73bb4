#pragma once

#include <map>

#include <QObject>
#include <QPointer>

class QWidget;

// Keeps a held key inside the window that had its press. A key pressed in a box and held
// while the box closes goes on sending repeats and then its release to whatever window is
// active next, the main window, where a repeated Esc would stop the run and a repeated
// Enter start one; the same goes for a key held while a box opens. Such events reach no
// window other than the one that had the press. Installed on the application, it sees
// every key event of every window.
class HeldKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<int, QPointer<QWidget>> m_pressedIn;  // key -> the window that had its press
};
