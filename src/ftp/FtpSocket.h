#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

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
// endpoint, e.g. "Connection refused (127.0.0.1:2121)".
class FtpSocketError : public std::runtime_error {
public:
    FtpSocketError(const std::string& text, bool timedOut)
        : std::runtime_error(text), m_bTimedOut(timedOut) {}
    bool TimedOut() const { return m_bTimedOut; }

private:
    bool m_bTimedOut;
};

// One TCP socket, closed on destruction. Reads and writes block for at most the idle timeout
// (kernel socket timeouts, so a chunk costs one system call) and never raise SIGPIPE.
class FtpSocket {
public:
    FtpSocket() = default;
    ~FtpSocket();
    FtpSocket(FtpSocket&& other) noexcept;
    FtpSocket& operator=(FtpSocket&& other) noexcept;
    FtpSocket(const FtpSocket&) = delete;
    FtpSocket& operator=(const FtpSocket&) = delete;

    static FtpSocket Connect(const FtpSocketAddress& address, std::chrono::milliseconds timeout);
    // Listens on address (port 0 picks a free port) for one data connection.
    static FtpSocket Listen(const FtpSocketAddress& address);
    // Waits for one incoming connection; peer receives its address.
    FtpSocket Accept(std::chrono::milliseconds timeout, FtpSocketAddress& peer);
    // Waits until this socket or other has something to read (for a listener: a connection
    // to accept): true for this one, also when both have; false for other alone. Raises a
    // timeout naming this socket when neither has within timeout.
    bool WaitReadableBefore(const FtpSocket& other, std::chrono::milliseconds timeout) const;

    void SetIdleTimeout(std::chrono::milliseconds timeout);
    void SendAll(const void* data, std::size_t count);
    // Up to count bytes; 0 when the peer has closed its side.
    std::size_t Receive(void* buffer, std::size_t count);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    FtpSocketAddress LocalAddress() const;
    FtpSocketAddress PeerAddress() const;
    const std::string& Endpoint() const { return m_strEndpoint; }

private:
    FtpSocket(int fd, std::string endpoint) : m_fd(fd), m_strEndpoint(std::move(endpoint)) {}
    [[noreturn]] void ThrowSystemError(int error) const;

    int m_fd = -1;
    std::string m_strEndpoint;  // named in error texts
};
