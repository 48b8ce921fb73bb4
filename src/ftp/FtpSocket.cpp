#include "ftp/FtpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string SystemWords(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// poll() for one event, restarted after signals with the time that is left.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;  // let the following call report the error
    }
}

timeval ToTimeval(std::chrono::milliseconds timeout)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (value.tv_sec == 0 && value.tv_usec == 0)
        value.tv_usec = 1000;  // zero would mean "wait for ever"
    return value;
}

}  // namespace

int FtpSocketAddress::Port() const
{
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
}

void FtpSocketAddress::SetPort(int port)
{
    if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(static_cast<uint16_t>(port));
}

std::string FtpSocketAddress::HostText() const
{
    char text[INET6_ADDRSTRLEN] = "";
    if (Family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text,
                  sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text,
                  sizeof text);
    return text;
}

std::string FtpSocketAddress::EndpointText() const
{
    const std::string host = HostText();
    const std::string port = std::to_string(Port());
    return Family() == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

bool FtpSocketAddress::SameHost(const FtpSocketAddress& other) const
{
    if (Family() != other.Family())
        return false;
    if (Family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(other.storage).sin6_addr,
                           sizeof(in6_addr)) == 0;
    return reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(other.storage).sin_addr.s_addr;
}

FtpSocket::~FtpSocket()
{
    Close();
}

FtpSocket::FtpSocket(FtpSocket&& other) noexcept
    : m_fd(other.m_fd), m_strEndpoint(std::move(other.m_strEndpoint))
{
    other.m_fd = -1;
}

FtpSocket& FtpSocket::operator=(FtpSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_strEndpoint = std::move(other.m_strEndpoint);
        other.m_fd = -1;
    }
    return *this;
}

FtpSocket FtpSocket::Connect(const FtpSocketAddress& address, std::chrono::milliseconds timeout)
{
    const std::string endpoint = address.EndpointText();
    const int fd = socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw FtpSocketError(SystemWords(errno) + " (" + endpoint + ")", false);
    FtpSocket connected(fd, endpoint);

    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS)
            connected.ThrowSystemError(errno);
        if (!WaitFor(fd, POLLOUT, timeout))
            connected.ThrowSystemError(ETIMEDOUT);
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            connected.ThrowSystemError(error);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return connected;
}

FtpSocket FtpSocket::Listen(const FtpSocketAddress& address)
{
    const std::string endpoint = address.EndpointText();
    const int fd = socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw FtpSocketError(SystemWords(errno) + " (" + endpoint + ")", false);
    FtpSocket listener(fd, endpoint);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
        listen(fd, 1) != 0)
        listener.ThrowSystemError(errno);
    listener.m_strEndpoint = listener.LocalAddress().EndpointText();
    return listener;
}

FtpSocket FtpSocket::Accept(std::chrono::milliseconds timeout, FtpSocketAddress& peer)
{
    if (!WaitFor(m_fd, POLLIN, timeout))
        ThrowSystemError(ETIMEDOUT);
    peer = FtpSocketAddress{};
    peer.length = sizeof peer.storage;
    const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                           SOCK_CLOEXEC);
    if (fd < 0)
        ThrowSystemError(errno);
    return FtpSocket(fd, peer.EndpointText());
}

bool FtpSocket::WaitReadableBefore(const FtpSocket& other, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entries[2] = {{m_fd, POLLIN, 0}, {other.m_fd, POLLIN, 0}};
        const int ready = poll(entries, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0)
            return entries[0].revents != 0 || entries[1].revents == 0;
        if (ready == 0)
            ThrowSystemError(ETIMEDOUT);
        if (errno != EINTR)
            return true;  // let the following call report the error
    }
}

void FtpSocket::SetIdleTimeout(std::chrono::milliseconds timeout)
{
    const timeval value = ToTimeval(timeout);
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void FtpSocket::SendAll(const void* data, std::size_t count)
{
    const char* next = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t sent = send(m_fd, next, count, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        }
        next += sent;
        count -= static_cast<std::size_t>(sent);
    }
}

std::size_t FtpSocket::Receive(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t received = recv(m_fd, buffer, count, 0);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        if (errno != EINTR)
            ThrowSystemError(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
}

void FtpSocket::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FtpSocketAddress FtpSocket::LocalAddress() const
{
    FtpSocketAddress address;
    address.length = sizeof address.storage;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length);
    return address;
}

FtpSocketAddress FtpSocket::PeerAddress() const
{
    FtpSocketAddress address;
    address.length = sizeof address.storage;
    getpeername(m_fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length);
    return address;
}

void FtpSocket::ThrowSystemError(int error) const
{
    throw FtpSocketError(SystemWords(error) + " (" + m_strEndpoint + ")", error == ETIMEDOUT);
}
