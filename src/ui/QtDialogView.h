#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

#include "control/DialogView.h"

class CBackupDlg;
class HeldKeyFilter;
class QMenu;

// The main dialog's window, built from template 102, and the view through which the
// dialog's logic reaches it. Buttons, the close box, Esc and, outside a run, Enter become
// commands of the logic; the window ends only when the logic calls EndDialog.
class QtDialogView : public QDialog, public DialogView {
    Q_OBJECT
public:
    // Makes the About box over the window that asks for it. The box belongs to the program,
    // not to the window: the application hands the window its maker.
    using AboutBoxFactory = std::function<std::unique_ptr<QDialog>(QWidget* parent)>;

    explicit QtDialogView(QWidget* parent = nullptr);

    // The About box the window's menu shows; a window handed none shows nothing for it.
    void SetAboutBox(AboutBoxFactory factory) { m_aboutBox = std::move(factory); }

    // The logic that receives this window's commands; it must outlive the window's use.
    void Attach(CBackupDlg& dialog);
    // What opening the dialog does before it is shown: the logic's initialisation, the
    // window icon, the focus on the first tab stop when the logic asks for it.
    void InitDialog();
    // Attaches, initialises and runs the window modally; returns the EndDialog result.
    int DoModal(CBackupDlg& dialog);

    // The control with this id; throws std::out_of_range for an id the template lacks.
    QWidget* Control(int id) const;

    // DialogView
    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) override;
    void TrimAndAppend(int id, std::size_t drop, const std::string& tail) override;
    void SetCheck(int id, int state) override;
    int GetCheck(int id) override;
    void SetListIndex(int id, int index) override;
    int GetListIndex(int id) override;
    void EnableControl(int id, bool enable) override;
    void SetBarRange(int id, std::uint32_t upper) override;
    void SetBarPos(int id, std::int64_t pos) override;
    int GetLineCount(int id) override;
    void ScrollLines(int id, int lines) override;
    void ShowInfo(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool BrowseForFolder(CFolderPicker& picker) override;
    void ShowAbout() override;
    bool EditOptions(BackupOptions& options) override;
    void PumpMessages() override;
    void EndDialog(int result) override;

    // Esc arrives here from QDialog; it is the Exit command.
    void reject() override;

protected:
    // Hands a command to the logic.
    virtual void SendCommand(int id);

    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The menu for a right click or the menu key: an edit's own entries, then the log folder
    // and the About entry.
    void ShowContextMenu(QWidget* target, const QPoint& globalPos);
    // Shows the folder of the runs' log files in the desktop's file manager.
    void OpenLogFolder();
    const std::string& AppName() const;

    CBackupDlg* m_pDialog = nullptr;
    AboutBoxFactory m_aboutBox;
    std::map<int, QWidget*> m_controls;
    // How many PumpMessages calls are under way: a run is handling the pending input.
    int m_nPumpDepth = 0;
    // Since the last pump ended; during a run, pumps closer together than the gap are passed over.
    static constexpr qint64 kRunPumpGapNs = 1'000'000;
    QElapsedTimer m_sinceLastPump;
    HeldKeyFilter* m_pHeldKeys;
    // The control that had the focus when a run locked it, and where Qt moved the focus.
    QPointer<QWidget> m_pFocusBeforeLock;
    QPointer<QWidget> m_pFocusMovedTo;
};
