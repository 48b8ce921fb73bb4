#include "ftp/FtpTypes.h"
