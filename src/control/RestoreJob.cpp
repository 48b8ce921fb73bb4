#include "control/BackupDlg.h"

// Placeholder until this subsystem is written.
int CBackupDlg::RestorePair(int) { return 0; }
