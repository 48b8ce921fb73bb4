// The real window under whatever platform Qt is given (offscreen unless QT_QPA_PLATFORM says
// otherwise): shown, filled in through its controls, and run by a click on its button, so
// the figure holds every log line, field, bar and repaint that a user waits for.
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QWindow>

#include "BenchRun.h"
#include "control/BackupDlg.h"
#include "ui/QtDialogView.h"

namespace {
// A box would wait for a user who is not there. None comes up in a sound run; one that does
// is printed and counted, so a failed run cannot pass for a fast one.
class BenchWindow : public QtDialogView {
public:
    void ShowInfo(const std::string& text) override
    {
        ++m_nBoxes;
        std::fprintf(stderr, "box: %s\n", text.c_str());
    }
    bool AskYesNo(const std::string& text) override
    {
        ++m_nBoxes;
        std::fprintf(stderr, "box: %s\n", text.c_str());
        return false;
    }
    int BoxCount() const { return m_nBoxes; }

private:
    int m_nBoxes = 0;
};

void WaitUntilExposed(QWidget& window)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(window.windowHandle() != nullptr && window.windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
}  // namespace

bool RunWithWindow(const BenchJob& job, int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ScratchProfile profile;
    BenchWindow window;
    CBackupDlg dialog(window, AppEnvironment{"Marovinde", profile.ProfilePath(), nullptr, false, profile.LogFolder()});
    window.Attach(dialog);
    window.InitDialog();
    window.show();
    WaitUntilExposed(window);
    FillControls(window, job);
    QCoreApplication::processEvents();
    auto* button = qobject_cast<QPushButton*>(window.Control(job.command == BenchCommand::Backup ? ids::kOk : ids::kRestore));

    const auto start = std::chrono::steady_clock::now();
    button->click();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    const std::string viewName = "window-" + QGuiApplication::platformName().toStdString();
    return ReportRun(viewName.c_str(), job, wall.count(), dialog, window.BoxCount());
}
