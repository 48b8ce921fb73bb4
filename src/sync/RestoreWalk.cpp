#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
int CBackupDlg::RestoreFolder(int, CFtpConnection*, const std::string&, const std::string&) { return 0; }
