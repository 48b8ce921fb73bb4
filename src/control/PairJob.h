#pragma once

#include <functional>
#include <string>

class CBackupDlg;
class CFtpConnection;

// What the backup and restore jobs share: the pair's counters zeroed and its figures emptied
// at its start, and one session that logs in, hands the connection and the server folder (in
// server form, without the trailing "/" it may have been typed with) to the walk, shows an FTP failure's text in a box, and is closed on every path.
void StartPairCounters(CBackupDlg& dlg);
int RunWalkOverFreshSession(CBackupDlg& dlg, const std::string& serverFolder,
                            const std::function<int(CFtpConnection*, const std::string&)>& walk);
