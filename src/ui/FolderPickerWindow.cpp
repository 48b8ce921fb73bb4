/*
 * Shows the file system's folders as a tree and lets the picker decide which of them OK accepts.
 * Clicks, keys and Select all change the tree's current index, and that signal leads to
 * SelectionChanged, which asks the picker's ValidatePath. The model reads folders in the
 * background, so its signals restart a timer that scrolls the selection back into view.
 * SelectedPath reads the current index directly, with no copy of the path kept here.
 */
#include "ui/FolderPickerWindow.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "control/FolderPicker.h"
#include "ui/StringTable.h"
#include "ui/Utf8Text.h"

namespace {
constexpr int kWidth = 360;
constexpr int kHeight = 420;
}  // namespace

// Keeps a reference to the picker, which must outlive the window. The child widgets, model and
// timer are freed by Qt through their parent.
FolderPickerWindow::FolderPickerWindow(CFolderPicker& picker, QWidget* parent)
    : QDialog(parent),
      m_picker(picker),
      m_pModel(new QFileSystemModel(this)),
      m_pTree(new QTreeView(this)),
      m_pInstruction(new QLabel(this)),
      m_pButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      m_pScrollTimer(new QTimer(this))
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (!picker.m_strCaption.empty()) setWindowTitle(FromUtf8(picker.m_strCaption));
    resize(kWidth, kHeight);

    m_pButtons->button(QDialogButtonBox::Cancel)->setText(FromUtf8(strings::kCancelButton));
    m_pInstruction->setTextFormat(Qt::PlainText);
    m_pInstruction->setWordWrap(true);
    m_pInstruction->setText(FromUtf8(picker.m_strTitle));

    // Folders only, without the hidden ones, from the root of the file system down.
    m_pModel->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    // The tree is for choosing only; folders cannot be renamed or moved through it.
    m_pModel->setReadOnly(true);
    m_pModel->setRootPath(QDir::rootPath());
    m_pTree->setModel(m_pModel);
    // Column 0 holds the name; size, type and date are hidden.
    for (int column = 1; column < m_pModel->columnCount(); ++column) m_pTree->hideColumn(column);
    m_pTree->setHeaderHidden(true);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pInstruction);
    layout->addWidget(m_pTree, 1);
    layout->addWidget(m_pButtons);
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after setModel, because setModel gives the tree a new selection model and a
    // connection to the earlier one would not report changes.
    connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { SelectionChanged(current); });

    // The tree fills in and re-sorts as folders are read in the background; the selection is
    // brought back into view after each change, once the rows have been laid out.
    m_pScrollTimer->setSingleShot(true);
    // An interval of zero fires once the event loop has handled what is already waiting.
    m_pScrollTimer->setInterval(0);
    connect(m_pScrollTimer, &QTimer::timeout, this, [this] {
        if (m_pTree->currentIndex().isValid()) m_pTree->scrollTo(m_pTree->currentIndex());
    });
    connect(m_pModel, &QFileSystemModel::directoryLoaded, this, &FolderPickerWindow::KeepSelectionInView);
    connect(m_pModel, &QAbstractItemModel::rowsInserted, this, &FolderPickerWindow::KeepSelectionInView);
    connect(m_pModel, &QAbstractItemModel::layoutChanged, this, &FolderPickerWindow::KeepSelectionInView);

    // Sets OK for the state without a selection, as no signal has come yet. Select then updates it
    // through the connection above, so it has to run after connecting. If the initial folder is
    // not found, this first state stays.
    SelectionChanged(QModelIndex());
    if (!picker.m_strInitialPath.empty()) Select(picker.m_strInitialPath);
    m_pTree->setFocus();
}

std::string FolderPickerWindow::SelectedPath() const
{
    const QModelIndex current = m_pTree->currentIndex();
    if (!current.isValid()) return {};
    return m_pModel->filePath(current).toStdString();
}

bool FolderPickerWindow::Select(const std::string& path)
{
    const QString folder = FromUtf8(path);
    if (!QDir::isAbsolutePath(folder)) return false;
    const QModelIndex index = m_pModel->index(folder);
    // The index must exist and be a folder; on failure the current selection is left as it was.
    if (!index.isValid() || !m_pModel->isDir(index)) return false;
    m_pTree->setCurrentIndex(index);
    m_pTree->scrollTo(index);
    return true;
}

void FolderPickerWindow::showEvent(QShowEvent* event)
{
    // The constructor scrolled before the window had its final layout, so the scroll is repeated
    // once it is shown.
    QDialog::showEvent(event);
    KeepSelectionInView();
}

// Restarting a running timer only postpones it, so a burst of model changes ends in a single
// scroll.
void FolderPickerWindow::KeepSelectionInView() { m_pScrollTimer->start(); }

// An invalid index is passed to ValidatePath as an empty path, so the picker also decides whether
// OK is enabled with nothing selected.
void FolderPickerWindow::SelectionChanged(const QModelIndex& current)
{
    std::string path;
    if (current.isValid()) path = m_pModel->filePath(current).toStdString();
    std::string status;
    // ValidatePath takes a status text as well, which this window does not display.
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(m_picker.ValidatePath(path, status));
}
