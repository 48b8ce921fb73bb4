#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
void CBackupDlg::StartSizeScan(const std::string&) {}
unsigned CBackupDlg::SizeScanThreadProc(CBackupDlg*) { return 0; }
void CBackupDlg::ScanLocalTree(const std::string&) {}
void CBackupDlg::WaitSizeScan() {}
