#include "control/BackupDlg.h"
#include "control/Options.h"
#include "NameSet.h"
