#include "ui/QtDialogView.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "control/BackupDlg.h"
#include "control/FolderPicker.h"
#include "platform/PrivateFile.h"
#include "ui/BoxLook.h"
#include "ui/DialogBuilder.h"
#include "ui/EditMenu.h"
#include "ui/FigureField.h"
#include "ui/FolderPickerWindow.h"
#include "ui/FramePacer.h"
#include "ui/HeldKeyFilter.h"
#include "ui/LogPane.h"
#include "ui/OptionsWindow.h"
#include "ui/ProgramIcon.h"
#include "ui/ScaledProgressBar.h"
#include "ui/StringTable.h"
#include "ui/Utf8Text.h"

namespace {
bool IsEnterKey(const QKeyEvent& event) { return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter; }

// The keys that the dialog's own loop turns into the Backup and Exit commands.
bool IsDialogCommandKey(const QKeyEvent& event) { return IsEnterKey(event) || event.key() == Qt::Key_Escape; }

// Keys that must start or stop nothing here: a held key's repeats, and during a run's pump
// Enter (a run is no place to start one; the focused button would press itself). Esc is
// the Exit command during a run too: it asks the run to stop.
bool IsIgnoredCommandKey(const QKeyEvent& event, bool inRun)
{
    return IsDialogCommandKey(event) && (event.isAutoRepeat() || (inRun && IsEnterKey(event)));
}

template <class Widget>
Widget& ControlAs(const QtDialogView& view, int id)
{
    auto* widget = qobject_cast<Widget*>(view.Control(id));
    if (widget == nullptr)
        throw std::logic_error("control " + std::to_string(id) + " is not a " +
                               Widget::staticMetaObject.className());
    return *widget;
}
}  // namespace

QtDialogView::QtDialogView(QWidget* parent) : QDialog(parent), m_pHeldKeys(new HeldKeyFilter(this))
{
    new FramePacer(*this);
    QCoreApplication::instance()->installEventFilter(m_pHeldKeys);
    for (const BuiltControl& built : BuildDialog(MainDialogTemplate(), *this, ProgramIcon())) {
        const int id = built.control->id;
        if (id == kNoControlId) continue;
        m_controls[id] = built.widget;
        if (auto* button = qobject_cast<QPushButton*>(built.widget)) {
            connect(button, &QPushButton::clicked, this, [this, id] { SendCommand(id); });
            // A focused button presses itself on Enter; during a run that is no command either.
            button->installEventFilter(this);
        }
        if (qobject_cast<QLineEdit*>(built.widget) != nullptr) built.widget->installEventFilter(this);
        if (auto* log = qobject_cast<LogPane*>(built.widget)) {
            // A click's menu request reaches the text area, a key's the pane itself.
            log->installEventFilter(this);
            log->viewport()->installEventFilter(this);
        }
    }
}

void QtDialogView::Attach(CBackupDlg& dialog) { m_pDialog = &dialog; }

void QtDialogView::InitDialog()
{
    // The window manager draws the minimised and task-bar forms from the window icon.
    setWindowIcon(ProgramIcon());
    if (m_pDialog->OnInitDialog() == 0) return;
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

int QtDialogView::DoModal(CBackupDlg& dialog)
{
    Attach(dialog);
    InitDialog();
    return exec();
}

QWidget* QtDialogView::Control(int id) const { return m_controls.at(id); }

void QtDialogView::SetText(int id, const std::string& text)
{
    QWidget* widget = Control(id);
    if (auto* log = qobject_cast<LogPane*>(widget)) {
        log->SetRawText(text);
    } else if (auto* figure = dynamic_cast<FigureField*>(widget)) {
        figure->SetFigure(FromUtf8(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(FromUtf8(text));
    } else {
        ControlAs<QAbstractButton>(*this, id).setText(FromUtf8(text));
    }
}

std::string QtDialogView::GetText(int id)
{
    QWidget* widget = Control(id);
    if (auto* log = qobject_cast<LogPane*>(widget)) return log->RawText();
    if (auto* figure = dynamic_cast<FigureField*>(widget)) return ToUtf8(figure->Figure());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return ToUtf8(edit->text());
    return ToUtf8(ControlAs<QAbstractButton>(*this, id).text());
}

void QtDialogView::TrimAndAppend(int id, std::size_t drop, const std::string& tail)
{
    if (auto* log = qobject_cast<LogPane*>(Control(id))) {
        log->TrimAndAppend(drop, tail);
        return;
    }
    std::string text = GetText(id);
    text.erase(0, std::min(drop, text.size()));
    SetText(id, text + tail);
}

void QtDialogView::SetCheck(int id, int state)
{
    // A two-state check box shows any state other than 0 as checked.
    ControlAs<QCheckBox>(*this, id).setChecked(state != 0);
}

int QtDialogView::GetCheck(int id) { return ControlAs<QCheckBox>(*this, id).isChecked() ? 1 : 0; }

void QtDialogView::SetListIndex(int id, int index)
{
    auto& list = ControlAs<QComboBox>(*this, id);
    list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
}

int QtDialogView::GetListIndex(int id) { return ControlAs<QComboBox>(*this, id).currentIndex(); }

void QtDialogView::EnableControl(int id, bool enable)
{
    // Qt moves the focus off a control it disables, on to the next one (for the server
    // controls that is pair 1's check box, where a Space would tick it). The control that
    // had the focus has it back when it is enabled again, unless the user has put the focus
    // somewhere else meanwhile.
    QWidget* control = Control(id);
    const bool hadFocus = focusWidget() == control;
    control->setEnabled(enable);
    if (!enable && hadFocus) {
        if (m_pFocusBeforeLock.isNull()) m_pFocusBeforeLock = control;
        m_pFocusMovedTo = focusWidget();
    } else if (enable && control == m_pFocusBeforeLock) {
        if (focusWidget() == m_pFocusMovedTo) control->setFocus(Qt::OtherFocusReason);
        m_pFocusBeforeLock.clear();
        m_pFocusMovedTo.clear();
    }
}

void QtDialogView::SetBarRange(int id, std::uint32_t upper) { ControlAs<ScaledProgressBar>(*this, id).SetRange32(upper); }

void QtDialogView::SetBarPos(int id, std::int64_t pos) { ControlAs<ScaledProgressBar>(*this, id).SetPosition(pos); }

int QtDialogView::GetLineCount(int id) { return ControlAs<LogPane>(*this, id).LineCount(); }

void QtDialogView::ScrollLines(int id, int lines) { ControlAs<LogPane>(*this, id).ScrollLines(lines); }

void QtDialogView::ShowInfo(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, FromUtf8(AppName()), FromUtf8(text), QMessageBox::Ok, this);
    // Texts carry paths and server replies: shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    FitBoxToDialog(box, font());
    box.exec();
}

bool QtDialogView::AskYesNo(const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), FromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(FromUtf8(strings::kYesButton));
    box.button(QMessageBox::No)->setText(FromUtf8(strings::kNoButton));
    // Every question guards something that cannot be taken back (a deletion, a replaced file,
    // a certificate trusted from now on): Enter, the key that also starts a backup, and Esc
    // answer No; only Y or a click on はい agrees.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    FitBoxToDialog(box, font());
    return box.exec() == QMessageBox::Yes;
}

bool QtDialogView::BrowseForFolder(CFolderPicker& picker)
{
    FolderPickerWindow window(picker, this);
    window.setFont(font());
    if (window.exec() != QDialog::Accepted) return false;
    picker.m_strPath = window.SelectedPath();
    return true;
}

void QtDialogView::ShowAbout()
{
    if (!m_aboutBox) return;
    const std::unique_ptr<QDialog> about = m_aboutBox(this);
    about->exec();
}

bool QtDialogView::EditOptions(BackupOptions& options)
{
    std::array<std::string, ids::kPairCount> localFolders;
    for (int i = 0; i < ids::kPairCount; ++i) localFolders[i] = GetText(ids::Local(i));
    OptionsWindow window(options, localFolders, AppName(), this);
    if (window.exec() != QDialog::Accepted) return false;
    options = window.Options();
    return true;
}

void QtDialogView::PumpMessages()
{
    // A run pumps after every listed row and every entry, thousands of times a second, and each
    // pump is a round of the event loop (a poll of the display connection) even when nothing
    // is pending; on a run that changes nothing those rounds were most of what the window
    // added. While a run goes on, the window is pumped at most once a millisecond: input and
    // frames wait no longer than that, well within one frame. Outside a run every pump is one.
    if (m_pDialog != nullptr && m_pDialog->m_nRunState == kRunRunning && m_sinceLastPump.isValid() &&
        m_sinceLastPump.nsecsElapsed() < kRunPumpGapNs)
        return;
    ++m_nPumpDepth;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_nPumpDepth;
    m_sinceLastPump.start();
}

void QtDialogView::EndDialog(int result)
{
    // The password is not left in the edit (nor in its undo history) once the dialog is over.
    ControlAs<QLineEdit>(*this, ids::kPassword).clear();
    done(result);
}

void QtDialogView::reject() { SendCommand(ids::kCancel); }

void QtDialogView::SendCommand(int id) { m_pDialog->OnCommand(id); }

void QtDialogView::closeEvent(QCloseEvent* event)
{
    // The close box is the Exit command; only the logic decides whether the window ends.
    event->ignore();
    SendCommand(ids::kCancel);
}

void QtDialogView::contextMenuEvent(QContextMenuEvent* event)
{
    ShowContextMenu(nullptr, event->globalPos());
    event->accept();
}

void QtDialogView::keyPressEvent(QKeyEvent* event)
{
    // Shift+F10 asks for the focused control's menu, as the menu key does.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint centre = target->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, centre, target->mapToGlobal(centre));
        QCoreApplication::sendEvent(target, &request);
        event->accept();
        return;
    }
    if (IsIgnoredCommandKey(*event, m_nPumpDepth > 0)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool QtDialogView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched) != nullptr &&
        IsIgnoredCommandKey(*static_cast<QKeyEvent*>(event), m_nPumpDepth > 0))
        return true;
    if (event->type() == QEvent::ContextMenu) {
        QWidget* target = qobject_cast<QWidget*>(watched);
        if (auto* log = qobject_cast<LogPane*>(target->parentWidget()); log != nullptr && target == log->viewport())
            target = log;
        ShowContextMenu(target, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void QtDialogView::ShowContextMenu(QWidget* target, const QPoint& globalPos)
{
    std::unique_ptr<QMenu> menu;
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
        menu.reset(edit->createStandardContextMenu());
    } else if (auto* log = qobject_cast<LogPane*>(target)) {
        menu.reset(log->createStandardContextMenu());
    } else {
        menu = std::make_unique<QMenu>(this);
    }
    TranslateEditMenu(*menu);
    menu->setFont(font());
    if (!menu->isEmpty()) menu->addSeparator();
    QAction* options = menu->addAction(QString::fromUtf8(strings::kOptionsMenuItem));
    // The options a run works by stay as they are until it ends.
    options->setEnabled(m_pDialog->m_nRunState == kRunIdle);
    QAction* logFolder = menu->addAction(QString::fromUtf8(strings::kOpenLogFolderMenuItem));
    QAction* about = menu->addAction(QString::fromUtf8(strings::kAboutMenuItem));
    QAction* chosen = menu->exec(globalPos);
    if (chosen == about) m_pDialog->OnSysCommand(ids::kAboutCommand);
    if (chosen == options) SendCommand(ids::kOptions);
    if (chosen == logFolder) OpenLogFolder();
}

void QtDialogView::OpenLogFolder()
{
    // Before the first run the folder is not there yet; the desktop is shown it empty.
    const std::string folder = m_pDialog->LogFolder();
    if (MakePrivateFolders(folder) && QDesktopServices::openUrl(QUrl::fromLocalFile(FromUtf8(folder)))) return;
    ShowInfo(std::string(strings::kLogFolderNotOpened) + "\n" + folder);
}

const std::string& QtDialogView::AppName() const { return m_pDialog->Environment().appName; }
