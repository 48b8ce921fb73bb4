#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
void CBackupDlg::LoadSettings() {}
void CBackupDlg::SaveSettings() {}
