#include "control/BackupDlg.h"
#include "ui/QtDialogView.h"
