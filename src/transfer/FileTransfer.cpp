#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
int CBackupDlg::DownloadFile(CFtpConnection*, const std::string&, const std::string&, std::uint64_t) { return 0; }
int CBackupDlg::UploadFile(CFtpConnection*, const std::string&, const std::string&, std::uint64_t) { return 0; }
