#pragma once

#include <string>

#include <QDialog>

class CFolderPicker;
class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QModelIndex;
class QTimer;
class QTreeView;

// The modal folder-tree window behind CFolderPicker: the picker's caption, its instruction
// text above the tree, its initial folder selected, and OK enabled for a selection only
// when the picker's ValidatePath accepts it.
class FolderPickerWindow : public QDialog {
    Q_OBJECT
public:
    FolderPickerWindow(CFolderPicker& picker, QWidget* parent);

    // The selected folder's path; empty when nothing is selected.
    std::string SelectedPath() const;
    // Selects a folder by its path, as a click on it would; false when the tree has no such folder.
    bool Select(const std::string& path);

    QTreeView* Tree() const { return m_pTree; }
    QLabel* Instruction() const { return m_pInstruction; }
    QDialogButtonBox* Buttons() const { return m_pButtons; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SelectionChanged(const QModelIndex& current);
    void KeepSelectionInView();

    CFolderPicker& m_picker;
    QFileSystemModel* m_pModel;
    QTreeView* m_pTree;
    QLabel* m_pInstruction;
    QDialogButtonBox* m_pButtons;
    QTimer* m_pScrollTimer;
};
