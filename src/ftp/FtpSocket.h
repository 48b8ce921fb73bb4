#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ftp/FtpWait.h"

class TlsSession;

// An IPv4 or IPv6 socket address.
struct FtpSocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int Family() const { return storage.ss_family; }
    int Port() const;
    void SetPort(int port);
    std::string HostText() const;      // "127.0.0.1", "::1"
    std::string EndpointText() const;  // "127.0.0.1:21", "[::1]:21"
    bool SameHost(const FtpSocketAddress& other) const;
};

// A failure of a socket call, already worded for the user: the system's words and the
// endpoint, e.g. "接続を拒否されました (127.0.0.1:2121)". An abandoned wait (the user stopped
// the run) has no words of its own.
class FtpSocketError : public std::runtime_error {
public:
    // Dropped: the peer refused, reset or aborted the connection.
    enum class Kind { Failed, Dropped, TimedOut, Abandoned };
    FtpSocketError(const std::string& text, Kind kind) : std::runtime_error(text), m_kind(kind) {}
    bool TimedOut() const { return m_kind == Kind::TimedOut; }
    bool Abandoned() const { return m_kind == Kind::Abandoned; }
    bool Dropped() const { return m_kind == Kind::Dropped; }

private:
    Kind m_kind;
};

// One TCP socket, closed on destruction. Every call that can block waits through the
// connection's FtpWaiter until the deadline it is given; a call that can go ahead at once
// costs one system call. Never raises SIGPIPE.
// Once StartTls has run, Send, SendAll and Receive carry their bytes through TLS.
class FtpSocket {
public:
    FtpSocket();
    ~FtpSocket();
    FtpSocket(FtpSocket&& other) noexcept;
    FtpSocket& operator=(FtpSocket&& other) noexcept;
    FtpSocket(const FtpSocket&) = delete;
    FtpSocket& operator=(const FtpSocket&) = delete;

    static FtpSocket Connect(const FtpSocketAddress& address, FtpClock::time_point deadline,
                             FtpWaiter& waiter);
    // Begins a connection without waiting for it; FinishConnect waits for it to be made.
    static FtpSocket StartConnect(const FtpSocketAddress& address);
    void FinishConnect(FtpClock::time_point deadline, FtpWaiter& waiter);
    // Open, and the peer has sent nothing and neither closed nor reset it: a connection
    // made ahead of its use that is still as it was made.
    bool IsQuiet() const;
    // Listens on address (port 0 picks a free port) for one data connection.
    static FtpSocket Listen(const FtpSocketAddress& address);
    // Waits for one incoming connection; peer receives its address.
    FtpSocket Accept(FtpClock::time_point deadline, FtpWaiter& waiter, FtpSocketAddress& peer);
    // Waits until this socket or other has something to read (for a listener: a connection
    // to accept): true for this one, also when both have; false for other alone. Raises a
    // timeout naming this socket when neither has by deadline.
    bool WaitReadableBefore(const FtpSocket& other, FtpClock::time_point deadline,
                            FtpWaiter& waiter) const;

    // At least one byte and at most count; raises when none can go by deadline.
    std::size_t Send(const void* data, std::size_t count, FtpClock::time_point deadline,
                     FtpWaiter& waiter);
    void SendAll(const void* data, std::size_t count, FtpClock::time_point deadline,
                 FtpWaiter& waiter);
    // Up to count bytes; 0 when the peer has closed its side.
    std::size_t Receive(void* buffer, std::size_t count, FtpClock::time_point deadline,
                        FtpWaiter& waiter);
    // Up to count bytes of what has arrived already, never waiting for more: nothing when
    // none has (0 when the peer's end has). Over TLS only an answer the read owes the server
    // waits, until deadline.
    std::optional<std::size_t> ReceiveArrived(void* buffer, std::size_t count, FtpClock::time_point deadline,
                                              FtpWaiter& waiter);
    void Close();
    // Closes with a reset, not an end of data: a store cut short must not pass for a
    // complete one.
    void Reset();
    // From now on the bytes that travel (beneath TLS when it is on) are taken from the
    // system kReceiveBlock at a time and handed out from there: a retrieve read a chunk at a
    // time would otherwise cost a system call, and the server an acknowledgement, per chunk.
    void ReceiveInBlocks();
    static constexpr std::size_t kReceiveBlock = 1024 * 1024;

    // Handshakes as a TLS client for hostName; a data connection passes its control
    // connection's socket to resume that TLS session. Raises FtpSocketError on failure.
    // With helloOnly, only the client's hello goes: CompleteTls finishes the handshake.
    void StartTls(const std::string& hostName, const FtpSocket* resumeFrom,
                  FtpClock::time_point deadline, FtpWaiter& waiter, bool helloOnly = false);
    void CompleteTls(FtpClock::time_point deadline, FtpWaiter& waiter);
    const TlsSession* Tls() const { return m_pTls.get(); }
    // Ends TLS with close_notify where it is on (waiting for the server's end until
    // deadline), then closes: the end of an upload that a server can tell from one cut short.
    void CloseCleanly(FtpClock::time_point deadline, FtpWaiter& waiter);
    // The bytes as they travel, beneath TLS when it is on.
    std::size_t SendPlain(const void* data, std::size_t count, FtpClock::time_point deadline,
                          FtpWaiter& waiter);
    std::size_t ReceivePlain(void* buffer, std::size_t count, FtpClock::time_point deadline,
                             FtpWaiter& waiter);
    std::optional<std::size_t> ReceivePlainArrived(void* buffer, std::size_t count);

    bool IsOpen() const { return m_fd >= 0; }
    // For a protocol library that does its own reads and writes on the connection (SSH).
    int Descriptor() const { return m_fd; }
    FtpSocketAddress LocalAddress() const;
    FtpSocketAddress PeerAddress() const;
    const std::string& Endpoint() const { return m_strEndpoint; }

private:
    FtpSocket(int fd, std::string endpoint);
    [[noreturn]] void ThrowSystemError(int error) const;
    // Waits for events on this socket; raises a timeout or an abandoned wait.
    void WaitFor(short events, FtpClock::time_point deadline, FtpWaiter& waiter) const;
    // Bytes taken from the system and not yet handed out, which a poll does not see.
    bool HasBufferedInput() const;
    std::optional<std::size_t> ReceiveFromSystem(void* buffer, std::size_t count);

    int m_fd = -1;
    bool m_bConnecting = false;  // StartConnect has begun a connection not yet made
    std::string m_strEndpoint;  // named in error texts
    std::unique_ptr<TlsSession> m_pTls;
    std::unique_ptr<char[]> m_pBlock;  // set by ReceiveInBlocks
    std::size_t m_nBlockStart = 0;     // the bytes not yet handed out: m_nBlockStart..m_nBlockEnd
    std::size_t m_nBlockEnd = 0;
};
