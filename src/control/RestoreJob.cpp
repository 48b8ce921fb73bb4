#include "control/BackupDlg.h"
#include "control/PairJob.h"

int CBackupDlg::RestorePair(int nPair)
{
    // The walk builds the total from the server's listings.
    m_nLastTotal = 0;
    m_nTotalBytes = 0;
    StartPairCounters(*this);

    // The job keeps its own copies: the folder buttons may rewrite the settings meanwhile.
    const std::string localFolder = m_strLocal[nPair];
    const std::string serverFolder = m_strRemote[nPair];
    if (!TakePairChoices(nPair, localFolder)) return 0;
    return RunWalkOverFreshSession(*this, serverFolder, [&](CFtpConnection* connection, const std::string& server) {
        return RestoreFolder(nPair, connection, server, localFolder);
    });
}
