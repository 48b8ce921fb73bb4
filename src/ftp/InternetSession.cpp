#include "ftp/InternetSession.h"

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpServerAddress.h"
#include "ftp/FtpTexts.h"
#include "ftp/InternetException.h"
#include "platform/ConfigPaths.h"
#include "ftp/SshConfig.h"

#include <fstream>
#include <sstream>

CInternetSession::CInternetSession(std::string agentName)
    : CInternetSession(std::move(agentName), FtpTimeouts{})
{
}

CInternetSession::CInternetSession(std::string agentName, const FtpTimeouts& timeouts)
    : m_strAgent(std::move(agentName)), m_timeouts(timeouts)
{
}

CInternetSession::~CInternetSession()
{
    Close();
}

CFtpConnection* CInternetSession::GetFtpConnection(const std::string& server,
                                                   const std::string& user,
                                                   const std::string& password, int port,
                                                   bool passive)
{
    const std::optional<FtpServerAddress> address = FtpServerAddress::Parse(server, port);
    if (!address)
        throw CInternetException::Refused(ftp_text::InvalidServerName(server));
    if (address->security == FtpSecurity::Ssh) {
        const std::string home = HomeDirectory();
        std::ifstream configFile(home + "/.ssh/config");
        std::ostringstream config;
        config << configFile.rdbuf();
        const SshTarget target = SshTargetFor(address->host, address->port, address->portGiven, user, home, config.str());
        SshHostKeyPolicy policy = m_hostKeyPolicy;
        if (policy.userKnownHosts.empty()) policy.userKnownHosts = home + "/.ssh/known_hosts";
        m_connections.push_back(std::make_unique<CFtpConnection>(
            SftpSession::Connect(target, password, m_timeouts, m_waitHook, policy), *m_pClock));
        return m_connections.back().get();
    }
    auto login = [address = *address, timeouts = m_timeouts, passive, hook = m_waitHook,
                  policy = m_certificatePolicy, user, password] {
        auto channel = std::make_unique<FtpControlChannel>(address, timeouts, passive, hook, policy);
        channel->Login(user, password);
        return channel;
    };
    m_connections.push_back(std::make_unique<CFtpConnection>(login(), *m_pClock));
    m_connections.back()->SetLogin(std::move(login));
    return m_connections.back().get();
}

void CInternetSession::Close()
{
    // The closed connections stay in the vector, so the destructor closes them again after an
    // explicit Close.
    for (const std::unique_ptr<CFtpConnection>& connection : m_connections)
        connection->Close();
}
