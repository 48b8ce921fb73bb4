#pragma once

#include <memory>
#include <vector>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/AboutDlg.h"
#include "control/BackupDlg.h"
#include "support/TempDir.h"
#include "ui/QtDialogView.h"

// The dialog's logic with Backup and Exit recorded instead of run.
class RecordingDialog : public CBackupDlg {
public:
    using CBackupDlg::CBackupDlg;
    void OnOK() override { commands.push_back(ids::kOk); }
    void OnCancel() override { commands.push_back(ids::kCancel); }
    std::vector<int> commands;
};

// The window with every command it sends recorded and not passed on.
class RecordingView : public QtDialogView {
public:
    std::vector<int> sent;

protected:
    void SendCommand(int id) override { sent.push_back(id); }
};

// The main window opened as the program opens it, on a profile in a throw-away folder.
template <class Dialog = RecordingDialog, class View = QtDialogView>
class OpenWindow {
public:
    OpenWindow() : dialog(view, AppEnvironment{"Marovinde", profile / "Marovinde.INI", nullptr, false, profile / "logs"})
    {
        view.SetAboutBox([](QWidget* parent) { return std::make_unique<CAboutDlg>(parent); });
        view.Attach(dialog);
        view.InitDialog();
        view.show();
        QApplication::setActiveWindow(&view);
        (void)QTest::qWaitForWindowActive(&view);
    }

    template <class Widget>
    Widget& Control(int id)
    {
        return *qobject_cast<Widget*>(view.Control(id));
    }

    TempDir profile;
    View view;
    Dialog dialog;
};

// Pair-row ids of every row, column by column.
inline std::vector<int> PairIds(int (*column)(int))
{
    std::vector<int> result;
    for (int pair = 0; pair < kPairs; ++pair) result.push_back(column(pair));
    return result;
}
