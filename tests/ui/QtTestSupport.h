#pragma once

#include <cstdlib>
#include <functional>
#include <memory>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/TempDir.h"

// Runs the GoogleTest cases of a window test program inside a QApplication. Without a
// display the offscreen platform is used, and the settings' key folder is a throw-away one,
// so no test touches the user's own configuration.
inline int RunQtTests(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TempDir configHome;
    setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Waits, inside whatever event loop runs next, for a modal window or a popup menu of type
// Window to open, then hands it to an action once. A modal call in the test then returns
// when the action closes the window. Destroying the watcher stops the waiting.
class WindowWatcher {
public:
    template <class Window>
    void OnOpen(std::function<void(Window&)> action)
    {
        auto* timer = new QTimer(m_holder.get());
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
            QWidget* candidate = QApplication::activePopupWidget();
            if (qobject_cast<Window*>(candidate) == nullptr) candidate = QApplication::activeModalWidget();
            auto* window = qobject_cast<Window*>(candidate);
            if (window == nullptr || !window->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            action(*window);
        });
        timer->start();
    }

private:
    std::unique_ptr<QObject> m_holder = std::make_unique<QObject>();
};
