#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
int CBackupDlg::CreateRemotePath(CFtpConnection*, const std::string&) { return 0; }
int CBackupDlg::RemoveRemoteTree(CFtpConnection*, const std::string&) { return 0; }
