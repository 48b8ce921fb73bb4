#include "app/BackupApp.h"

#include <csignal>
#include <memory>

#include <QMessageBox>

#include "app/AboutDlg.h"
#include "control/BackupDlg.h"
#include "ui/QtDialogView.h"
#include "ui/StringTable.h"

CBackupApp::CBackupApp(std::string appName, std::string profilePath)
    : m_strAppName(std::move(appName)), m_strProfilePath(std::move(profilePath))
{
}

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
    window.SetAboutBox([](QWidget* parent) { return std::make_unique<CAboutDlg>(parent); });
    AppEnvironment environment;
    environment.appName = m_strAppName;
    environment.profilePath = m_strProfilePath;
    CBackupDlg dialog(window, environment);
    window.DoModal(dialog);
    return false;
}
