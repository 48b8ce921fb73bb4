#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"

bool CBackupDlg::ServerCopyWrittenAfter(CFtpConnection& connection, const std::string& srv, std::int64_t localTime)
{
    const std::optional<std::int64_t> written = connection.GetModificationTime(EncodeName(srv.c_str()));
    // The same second may hold an edit made after the copy was written: only a later
    // second tells.
    return written && *written > localTime && *written <= TheClock().Now();
}
