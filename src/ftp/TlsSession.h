#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ftp/FtpCertificate.h"
#include "ftp/FtpWait.h"

class FtpSocket;

// TLS on one FtpSocket, as a client: the only place that knows the TLS library. Its records
// travel through the socket's own plain reads and writes, so the socket's waits and timeouts
// hold during a handshake as they do for any other byte.
//
// Failures raise FtpSocketError worded for the user (a failure of the socket beneath, a
// timeout or an abandoned wait among them, reaches the caller unchanged, and a call given up
// that way can be made again). TLS 1.2 is the oldest version spoken; the certificate is
// checked against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR name another) and
// the host name, and the outcome is left to the caller to judge (PeerCertificate).
class TlsSession {
public:
    // Handshakes over socket for hostName. A data connection passes its control connection's
    // session, so the server sees the same TLS session resumed (servers insist on that, as
    // proof that the data connection comes from the client that logged in).
    // With helloOnly the handshake stops once the client's hello has gone, and
    // CompleteHandshake goes on with it: a data connection says hello before the server takes
    // its transfer, so the server's answer comes with its first reply.
    TlsSession(FtpSocket& socket, const std::string& hostName, const TlsSession* resumeFrom,
               FtpClock::time_point deadline, FtpWaiter& waiter, bool helloOnly = false);
    // The rest of a handshake begun with helloOnly; nothing once it is complete.
    void CompleteHandshake(FtpClock::time_point deadline, FtpWaiter& waiter);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // The socket moved to another object.
    void Rebind(FtpSocket& socket);

    // Each call waits on the socket through waiter until deadline, as the socket's own do.
    void SendAll(const void* data, std::size_t count, FtpClock::time_point deadline, FtpWaiter& waiter);
    // Up to count bytes; 0 when the server has ended TLS or closed the connection.
    std::size_t Receive(void* buffer, std::size_t count, FtpClock::time_point deadline, FtpWaiter& waiter);
    // Up to count bytes of what has arrived already, never waiting for more: nothing when
    // no whole record has (the part of one that has arrived stays for the next call). Only
    // an answer the read owes the server (a key update) waits, as a send does.
    std::optional<std::size_t> ReceiveArrived(void* buffer, std::size_t count, FtpClock::time_point deadline,
                                              FtpWaiter& waiter);
    // Bytes already decrypted and waiting, which a poll of the socket does not see.
    bool HasBufferedInput() const;
    // Sends close_notify, the end a server can tell from a connection cut short, and reads
    // on until the server closes or deadline passes.
    void Shutdown(FtpClock::time_point deadline, FtpWaiter& waiter);

    bool Resumed() const;
    const FtpServerCertificate& PeerCertificate() const { return m_certificate; }

private:
    // Receive's and ReceiveArrived's read, once the call has begun.
    std::optional<std::size_t> Read(void* buffer, std::size_t count);

    // The peer's certificate, once the handshake is complete.
    void TakeCertificate();

    struct State;
    std::unique_ptr<State> m_pState;
    std::string m_strHost;
    bool m_bHandshaking = false;
    FtpServerCertificate m_certificate;
};
