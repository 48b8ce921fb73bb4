#include <QApplication>

#include "app/BackupApp.h"
#include "ui/ProgramIcon.h"
#include "ui/VersionInfo.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QString::fromUtf8(version::kFileVersion));
    QApplication::setWindowIcon(ProgramIcon());
    // Lets a Wayland desktop match the window to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marovinde"));

    CBackupApp app(ApplicationNameFromPath(QCoreApplication::applicationFilePath().toStdString()));
    app.InitInstance();
    return 0;
}
