#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
void CBackupDlg::OnOK() {}
void CBackupDlg::OnCancel() {}
void CBackupDlg::OnRestore() {}
int CBackupDlg::BackupPair(int) { return 0; }
