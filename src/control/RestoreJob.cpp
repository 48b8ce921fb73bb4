#include <optional>
#include <string>

#include "control/BackupDlg.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "platform/TextCodec.h"

int CBackupDlg::RestorePair(int nPair)
{
    // The walk builds the total from the server's listings.
    m_nLastTotal = 0;
    m_nTotalBytes = 0;
    m_nCheckedBytes = 0;
    m_nTransferredBytes = 0;
    m_nTransferTicks = 0;
    m_edtTotal.SetWindowText("");
    m_edtChecked.SetWindowText("");
    m_edtRemain.SetWindowText("");
    m_edtSpeed.SetWindowText("");

    // The job keeps its own copies: the folder buttons may rewrite the settings meanwhile.
    const std::string localFolder = m_strLocal[nPair];
    const std::string serverFolder = m_strRemote[nPair];

    CInternetSession session(Environment().appName);
    int result = 0;
    try {
        // Port 0: the standard port, unless the server field names one.
        CFtpConnection* connection =
            session.GetFtpConnection(m_strServer, m_strUser, m_strPassword, 0, m_bPassive != 0);
        const std::optional<std::string> serverForm = Utf8ToCp932(serverFolder);
        if (serverForm) {
            result = RestoreFolder(nPair, connection, *serverForm, localFolder);
        } else {
            MessageBox("Name Error " + serverFolder);
        }
    } catch (const CInternetException& failure) {
        std::string text;
        if (failure.GetErrorMessage(text)) MessageBox(text);
        result = 0;
    }
    session.Close();
    return result;
}
