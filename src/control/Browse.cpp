#include "control/BackupDlg.h"
#include "control/FolderPicker.h"

namespace {
// White space as a right trim of the typed folder knows it.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Strips trailing separators, but never turns the root folder into nothing: an empty local
// folder would silently take the pair out of every run. Blanks stay: here a folder's name may
// end in them, and without them the path would name another folder.
std::string TrimPickedPath(std::string path)
{
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) return "/";
    return path;
}
}  // namespace

int CFolderPicker::Browse(DialogView* owner)
{
    if (!m_strInitialPath.empty()) {
        while (!m_strInitialPath.empty() && IsBlank(m_strInitialPath.back())) m_strInitialPath.pop_back();
        if (m_strInitialPath.size() > 1 && m_strInitialPath.back() == '/') m_strInitialPath.pop_back();
    }
    if (owner == nullptr) return 0;
    m_strPath.clear();
    return owner->BrowseForFolder(*this) && !m_strPath.empty() ? 1 : 0;
}

void CBackupDlg::OnBrowse(int id)
{
    const int pair = id - ids::Browse(0);
    CFolderPicker picker;
    UpdateData(true);
    picker.m_strInitialPath = m_strLocal[pair];
    picker.m_strTitle = "ローカルフォルダの選択";
    picker.m_strCaption = "Folder Select";
    if (picker.Browse(&m_view)) m_strLocal[pair] = TrimPickedPath(picker.m_strPath);
    UpdateData(false);
}
