#include "control/BackupDlg.h"
#include "app/AboutDlg.h"
