#include "app/BackupApp.h"

#include <csignal>

#include <QFileInfo>
#include <QMessageBox>

#include "control/BackupDlg.h"
#include "ui/QtDialogView.h"
#include "ui/StringTable.h"

CBackupApp::CBackupApp(std::string appName) : m_strAppName(std::move(appName)) {}

bool CBackupApp::StartSockets()
{
    // A server that drops the connection must end in a failed write, not in the signal's
    // default of ending the program.
    return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

bool CBackupApp::InitInstance()
{
    if (!StartSockets()) {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(m_strAppName),
                        QString::fromUtf8(strings::kSocketStartupFailed), QMessageBox::Ok);
        box.exec();
        return false;
    }
    QtDialogView window;
    AppEnvironment environment;
    environment.appName = m_strAppName;
    CBackupDlg dialog(window, environment);
    window.DoModal(dialog);
    return false;
}

std::string ApplicationNameFromPath(const std::string& executablePath)
{
    return QFileInfo(QString::fromStdString(executablePath)).completeBaseName().toStdString();
}
