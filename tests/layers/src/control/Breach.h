#include "ftp/FtpConnection.h"
#include "app/AboutDlg.h"
