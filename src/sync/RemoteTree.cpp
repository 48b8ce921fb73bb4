#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "sync/RemoteEntry.h"

int CBackupDlg::CreateRemotePath(CFtpConnection* pConnection, const std::string& path)
{
    // "/" is never a trail byte of code page 932, so the last "/" byte is the last separator.
    const std::size_t k = path.rfind('/');
    // Parents that already exist refuse to be created; only the last creation counts.
    if (k != std::string::npos && k > 0) CreateRemotePath(pConnection, path.substr(0, k));
    return pConnection->CreateDirectory(path) ? 1 : 0;
}

int CBackupDlg::RemoveRemoteTree(CFtpConnection* pConnection, const std::string& path)
{
    if (!pConnection->SetCurrentDirectory(path)) return 0;
    std::string dir;
    if (!pConnection->GetCurrentDirectory(dir)) return 0;

    // Names are taken as listed, neither decoded nor tested for reserved names, so that
    // everything goes; but a name that reaches another path stops the removal before anything
    // is removed.
    CRemoteEntryArray table;
    table.SetFolder(dir);
    CFtpFileFind finder(*pConnection);
    bool listed = false;
    try {
        listed = finder.FindFile();
    } catch (const CInternetException& failure) {
        // A folder whose listing did not come whole is not removed; the walk names it.
        if (failure.IsAbandoned() || !failure.IsConnectionUsable()) throw;
        return 0;
    }
    if (listed) {
        bool more = true;
        while (more) {
            more = finder.FindNextFile();
            if (finder.IsDots()) continue;
            const std::string name = finder.GetFileName();
            if (IsUnusableServerName(name)) return 0;
            RemoteEntry row;
            row.m_strName = name;
            row.m_bDirectory = finder.IsDirectory() ? 1 : 0;
            table.SetAtGrow(table.GetSize(), row);
        }
    }
    finder.Close();

    for (int i = table.GetSize() - 1; i >= 0; --i) {
        const std::string path = table.ServerPathAt(i);
        const bool removed = table.ElementAt(i).m_bDirectory ? RemoveRemoteTree(pConnection, path) != 0
                                                             : pConnection->Remove(path);
        if (!removed) return 0;
    }
    return pConnection->RemoveDirectory(dir) ? 1 : 0;
}
