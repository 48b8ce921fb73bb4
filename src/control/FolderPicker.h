#pragma once

#include <string>

class DialogView;

// The local folder picker: a modal folder-tree window opened on an initial folder, with a
// caption, an instruction text above the tree, and an OK button kept in step with the
// selection by ValidatePath.
class CFolderPicker {
public:
    virtual ~CFolderPicker() = default;

    // Decides whether OK is enabled for a selected path; may fill a status text.
    // This picker accepts every path and leaves the status empty.
    virtual bool ValidatePath(const std::string& path, std::string& status)
    {
        (void)path;
        status.clear();
        return true;
    }

    // Shows the window over owner. Non-zero when the user chose a folder (then in m_strPath).
    int Browse(DialogView* owner);

    std::string m_strCaption;
    std::string m_strPath;
    std::string m_strInitialPath;
    std::string m_strTitle;
};
