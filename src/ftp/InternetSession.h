#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/FtpCertificate.h"
#include "ftp/FtpConnection.h"
#include "ftp/FtpTimeouts.h"
#include "ftp/FtpWait.h"
#include "platform/Clock.h"
#include "ftp/SftpSession.h"

// One FTP session of a job. It owns the connections it hands out; closing the session closes
// them, and they stay valid objects (refusing further work) until the session is destroyed.
class CInternetSession {
public:
    explicit CInternetSession(std::string agentName);
    CInternetSession(std::string agentName, const FtpTimeouts& timeouts);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Connects and logs in. server is the settings' server field (see FtpServerAddress);
    // port 0 with no port in the name means the scheme's standard port. Raises
    // CInternetException when the server is unreachable or the login is refused.
    // Called during every wait of the connections handed out from now on (see FtpWaiter).
    void SetWaitHook(FtpWaitHook hook) { m_waitHook = std::move(hook); }

    CFtpConnection* GetFtpConnection(const std::string& server, const std::string& user,
                                     const std::string& password, int port, bool passive);
    void Close();

    // How the connections that follow judge a certificate the system does not vouch for;
    // without one such a certificate is refused.
    void SetCertificatePolicy(FtpCertificatePolicy policy) { m_certificatePolicy = std::move(policy); }
    // How the "sftp://" connections that follow judge the server's host key; without one
    // only a key ~/.ssh/known_hosts holds is taken.
    void SetHostKeyPolicy(SshHostKeyPolicy policy) { m_hostKeyPolicy = std::move(policy); }
    // The clock the connections that follow read "now" from; the system clock until then.
    // It must outlive them.
    void SetClock(const Clock& clock) { m_pClock = &clock; }

private:
    std::string m_strAgent;
    FtpTimeouts m_timeouts;
    FtpWaitHook m_waitHook;
    FtpCertificatePolicy m_certificatePolicy;
    SshHostKeyPolicy m_hostKeyPolicy;
    const Clock* m_pClock = &SystemClock();
    std::vector<std::unique_ptr<CFtpConnection>> m_connections;
};
