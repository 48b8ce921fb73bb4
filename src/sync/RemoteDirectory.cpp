#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
void CBackupDlg::ReadRemoteDir(CFtpConnection&, const std::string&, CRemoteEntryArray&, bool) {}
int CBackupDlg::FindRemoteEntry(const CRemoteEntryArray&, const std::string&) { return -1; }
std::int64_t CBackupDlg::NormaliseListedTime(const ListedTime&, std::int64_t) { return 0; }
