#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
const char* CBackupDlg::EncodeName(const char* name) { return name; }
const char* CBackupDlg::DecodeName(const char* name) { return name; }
int CBackupDlg::IsReservedName(const std::string&) { return 0; }
