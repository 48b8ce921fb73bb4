#pragma once

#include <optional>

#include "ftp/FtpReplyReader.h"
#include "ftp/FtpSocket.h"

class FtpControlChannel;

// The data connection of one transfer while it is being set up.
//
// Passive mode asks for EPSV, then PASV, and connects to the control connection's peer
// whatever address a 227 reply names, so a server cannot point the client at a third host.
// Active mode listens on the control connection's local address, announces it with EPRT,
// then PORT, and takes the data connection only from the server's own address; one from
// anywhere else is closed unread.
class FtpDataChannel {
public:
    // Nothing when the server refuses a data connection (refusal then holds its reply).
    static std::optional<FtpDataChannel> Negotiate(FtpControlChannel& control,
                                                   FtpReply& refusal);

    // Once the server has accepted the transfer command: the data connection itself. A
    // server that gives up before connecting raises its reply; the connection goes on.
    FtpSocket Establish(FtpControlChannel& control);

private:
    FtpDataChannel(FtpSocket socket, bool listening)
        : m_socket(std::move(socket)), m_bListening(listening) {}

    static std::optional<FtpDataChannel> NegotiatePassive(FtpControlChannel& control,
                                                          FtpReply& refusal);
    static std::optional<FtpDataChannel> NegotiateActive(FtpControlChannel& control,
                                                         FtpReply& refusal);

    FtpSocket m_socket;  // connected (passive) or listening (active)
    bool m_bListening;
};
