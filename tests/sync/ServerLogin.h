/*
 * Logs in and enters the server's root folder during construction, throwing if the folder change
 * fails, so a test can use the object like a connection pointer.
 */
#pragma once

#include <string>

#include "ftp/InternetSession.h"
#include "support/FtpServer.h"

// One logged-in connection to a test server, standing in its root folder.
class ServerLogin {
public:
    explicit ServerLogin(const FtpServerFixture& server, bool passive = true)
        : m_pConnection(m_session.GetFtpConnection(server.Address(), server.User(), server.Password(), 0, passive))
    {
        if (!m_pConnection->SetCurrentDirectory(server.ServerRoot()))
            throw std::runtime_error("cannot enter the server root");
    }
    CFtpConnection* operator->() { return m_pConnection; }
    CFtpConnection* Get() { return m_pConnection; }
    CFtpConnection& operator*() { return *m_pConnection; }

private:
    // Must stay declared before m_pConnection: members are initialised in declaration order, and
    // that initialiser calls this session.
    CInternetSession m_session{"Marovinde"};
    CFtpConnection* m_pConnection;
};
