#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
const char* CBackupDlg::FormatSize(std::int64_t) { return ""; }
void CBackupDlg::UpdatePairProgress(int) {}
