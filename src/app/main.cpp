#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "app/BackupApp.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleBackup.h"
#include "cli/KeptVersionsCommands.h"
#include "platform/CoreDumps.h"
#include "ui/ProgramIcon.h"
#include "platform/VersionInfo.h"

namespace {
// While the application object is being made, Qt's messages are held back: when no display
// can be opened Qt reports it in several lines and then aborts, and the program says it in
// one line instead and ends with status 1. Once the object stands, the held ones are shown.
std::string g_strNoDisplayLine;
std::vector<std::string> g_heldMessages;

void HoldStartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fputs(g_strNoDisplayLine.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::string text = message.toStdString();
    if (context.category != nullptr && std::string_view(context.category) != "default")
        text = std::string(context.category) + ": " + text;
    g_heldMessages.push_back(std::move(text));
}

int RunWindow(char** argv, const std::string& appName, const std::string& profilePath)
{
    g_strNoDisplayLine = appName + ": no display; a backup without a window: " + appName + " --backup\n";
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartUpMessage);
    // The command line is the program's own; Qt is given no options to take from it.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& message : g_heldMessages) std::fprintf(stderr, "%s\n", message.c_str());

    QApplication::setApplicationVersion(QString::fromUtf8(version::kFileVersion));
    QApplication::setWindowIcon(ProgramIcon());
    // Lets a Wayland desktop match the window to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marovinde"));

    CBackupApp app(appName, profilePath);
    app.InitInstance();
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    // Before the password is read from the profile or typed.
    DisableCoreDumps();
    const std::string appName = ApplicationNameFromPath(RunningExecutablePath(argv[0]));
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.usageError.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", appName.c_str(),
                     line.usageError.c_str(), appName.c_str());
        return kExitUsageError;
    }
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(UsageText(appName).c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s %s\n", appName.c_str(), version::kFileVersion);
        return 0;
    case CommandLine::Action::Backup:
        // Before any Qt application exists: no platform plugin is loaded, no display needed.
        return RunConsoleBackup(appName, line, stdout, stderr);
    case CommandLine::Action::ListVersions:
        return RunListVersions(appName, line, stdout, stderr);
    case CommandLine::Action::RestoreVersions:
        return RunRestoreVersions(appName, line, stdout, stderr);
    case CommandLine::Action::Window:
        break;
    }
    return RunWindow(argv, appName, line.profilePath);
}
