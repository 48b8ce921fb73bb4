#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
int CBackupDlg::CreateLocalPath(const std::string&) { return 0; }
int CBackupDlg::DeleteLocalTree(const std::string&) { return 0; }
