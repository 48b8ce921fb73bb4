// Start-up: the program's name, the socket layer, the main dialog run modally.
#include <csignal>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/AboutDlg.h"
#include "app/BackupApp.h"
#include "control/ControlIds.h"
#include "support/TempDir.h"
#include "ui/QtDialogView.h"
#include "ui/QtTestSupport.h"

namespace {
// An application whose socket start-up can be made to fail.
class TestApp : public CBackupApp {
public:
    TestApp(std::string name, bool socketsStart) : CBackupApp(std::move(name)), m_bSocketsStart(socketsStart) {}

protected:
    // With false the base start-up is not even called, so the failure happens whatever the
    // machine's own sockets would do; with true the base's result stands.
    bool StartSockets() override { return m_bSocketsStart && CBackupApp::StartSockets(); }

private:
    bool m_bSocketsStart;
};

bool IgnoresSigpipe()
{
    struct sigaction current = {};
    // A null new action makes sigaction only report the current one, so asking does not change
    // what is being tested.
    sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

// Restores the signal's disposition the test found.
class SigpipeGuard {
public:
    SigpipeGuard() { sigaction(SIGPIPE, nullptr, &m_saved); }
    ~SigpipeGuard() { sigaction(SIGPIPE, &m_saved, nullptr); }

private:
    struct sigaction m_saved = {};
};
}  // namespace

TEST(BackupAppTest, TheProgramsNameIsTheExecutablesBaseName)
{
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/bin/Marovinde", "Marovinde"},
        {"/work/build/src/Marovinde", "Marovinde"},
        {"C:/Tools/Marovinde.EXE", "Marovinde"},
        {"Marovinde", "Marovinde"},
    };
    for (const Case& testCase : cases) EXPECT_EQ(ApplicationNameFromPath(testCase.path), testCase.name) << testCase.path;
}

TEST(BackupAppTest, StartUpRunsTheMainDialogModallyUnderTheProgramsName)
{
    SigpipeGuard guard;
    // The guard above has to be made first, or it would save this default instead of the
    // disposition the test found. Starting from SIG_DFL means that an ignored signal seen in the
    // window was set after this line, by the start-up.
    std::signal(SIGPIPE, SIG_DFL);
    TestApp app("MarovindeStartUpTest", true);
    std::string caption;
    bool iconSet = false;
    bool sigpipeIgnored = false;
    WindowWatcher watcher;
    // InitInstance blocks while the modal dialog is open, so the handler is registered before it.
    // The values are taken while the window still exists, and the click on Exit at the end is what
    // lets InitInstance return.
    watcher.OnOpen<QtDialogView>([&](QtDialogView& window) {
        caption = window.windowTitle().toStdString();
        iconSet = !window.windowIcon().isNull();
        sigpipeIgnored = IgnoresSigpipe();
        QTest::mouseClick(window.Control(ids::kCancel), Qt::LeftButton);
    });
    EXPECT_FALSE(app.InitInstance());
    // The application was given another name, so the caption shows that the title does not follow
    // it, while the settings file below does.
    EXPECT_EQ(caption, "Marovinde");
    EXPECT_TRUE(iconSet);
    EXPECT_TRUE(sigpipeIgnored);
    // Exit saved the settings under the program's own name.
    const QString profile = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("MarovindeStartUpTest.INI");
    EXPECT_TRUE(QFileInfo::exists(profile));
    // This profile lies in the shared configuration folder, not in a TempDir, so the test has to
    // delete it itself.
    QFile::remove(profile);
}

// The window's About entry shows the program's own About box, which the program hands it.
TEST(BackupAppTest, TheWindowsAboutEntryShowsTheProgramsAboutBox)
{
    TempDir folder;
    CBackupApp app("Marovinde", folder / "about.ini");
    bool shownOverTheWindow = false;
    WindowWatcher watcher;
    watcher.OnOpen<QtDialogView>([&](QtDialogView& window) {
        // ShowAbout blocks in the box's own exec, so a second watcher must be waiting before the
        // call. The parent is compared inside its handler because the box is destroyed when
        // ShowAbout returns.
        WindowWatcher aboutWatcher;
        aboutWatcher.OnOpen<CAboutDlg>([&](CAboutDlg& about) {
            shownOverTheWindow = about.parentWidget() == &window;
            about.accept();
        });
        window.ShowAbout();
        QTest::mouseClick(window.Control(ids::kCancel), Qt::LeftButton);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(shownOverTheWindow);
}

TEST(BackupAppTest, AProfileGivenOnTheCommandLineIsTheOneTheWindowReadsAndSaves)
{
    TempDir folder;
    const std::string profile = folder / "work.ini";
    WriteFile(profile, "[Server]\nName=ftp.work.example\n");
    CBackupApp app("Marovinde", profile);
    std::string shownServer;
    WindowWatcher watcher;
    watcher.OnOpen<QtDialogView>([&](QtDialogView& window) {
        shownServer = window.GetText(ids::kServer);
        // Typed after the profile was read, and in no file before: finding User=worker later shows
        // that Exit saved the control's present text to this same profile.
        window.SetText(ids::kUser, "worker");
        QTest::mouseClick(window.Control(ids::kCancel), Qt::LeftButton);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(shownServer, "ftp.work.example");
    EXPECT_NE(ReadFile(profile).find("User=worker"), std::string::npos);
}

TEST(BackupAppTest, ASocketLayerThatCannotStartShowsString103AndNoDialog)
{
    TestApp app("Marovinde", false);
    std::string caption;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool dialogOpen = false;
    WindowWatcher watcher;
    watcher.OnOpen<QMessageBox>([&](QMessageBox& box) {
        caption = box.windowTitle().toStdString();
        text = box.text().toStdString();
        icon = box.icon();
        buttons = box.standardButtons();
        // topLevelWidgets lists hidden windows too, so a main dialog that was made but not yet
        // shown would also be found.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QtDialogView*>(window) != nullptr) dialogOpen = true;
        QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
    });
    // The result is false here as after a normal session, so the message box and the absent dialog
    // are what tell a failed start.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(caption, "Marovinde");
    EXPECT_EQ(text, "Windows ｿｹｯﾄの初期化に失敗しました。");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_FALSE(dialogOpen);
}
