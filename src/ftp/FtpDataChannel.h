#pragma once

#include <optional>
#include <string_view>

#include "ftp/FtpReplyReader.h"
#include "ftp/FtpSocket.h"

class FtpControlChannel;

// The data connection of one transfer while it is being set up.
//
// Passive mode takes the connection asked ahead where the control connection has one fit
// for use (FtpControlChannel), else asks for EPSV, then PASV, and connects to the control
// connection's peer whatever address a 227 reply names, so a server cannot point the client
// at a third host. Over TLS the data connection's hello goes as soon as it is had, where the
// server lets a data connection speak first (FtpControlChannel::SayHelloOnData).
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

    // The connection was made ahead, to a port the server may have let go of since.
    bool WasMadeAhead() const { return m_bMadeAhead; }

    // The port of a positive reply to verb (EPSV or PASV); nothing when it names none.
    static std::optional<int> PassivePort(std::string_view verb, std::string_view replyText);

private:
    FtpDataChannel(FtpSocket socket, bool listening, bool madeAhead = false)
        : m_socket(std::move(socket)), m_bListening(listening), m_bMadeAhead(madeAhead) {}

    static std::optional<FtpDataChannel> NegotiatePassive(FtpControlChannel& control,
                                                          FtpReply& refusal);
    static std::optional<FtpDataChannel> NegotiateActive(FtpControlChannel& control,
                                                         FtpReply& refusal);

    FtpSocket m_socket;  // connected (passive) or listening (active)
    bool m_bListening;
    bool m_bMadeAhead;
};
