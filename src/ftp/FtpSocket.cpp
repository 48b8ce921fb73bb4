/*
 * Wraps one non-blocking TCP descriptor so that connecting, accepting, sending and receiving can
 * wait under a deadline and be given up through an FtpWaiter. Send and Receive go through the TLS
 * session once there is one, and otherwise to the plain calls, which try the system call first and
 * wait only when it would block. Received bytes may pass through a block buffer that sits beneath
 * TLS, so a poll alone does not tell whether input is waiting. A socket from StartConnect needs
 * FinishConnect before it carries data. Failures are raised as FtpSocketError, whose kind tells a
 * timeout or a dropped peer from the rest.
 */
#include "ftp/FtpSocket.h"
#include "ftp/FtpTexts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ftp/TlsSession.h"

// The storage holds the port in network byte order: the bytes 0x00 0x15 read as 21. Every family
// but AF_INET6 is read as IPv4, so an address never filled in gives 0.
int FtpSocketAddress::Port() const
{
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
}

// The family must be set first, since it decides which layout is written. The port must lie in
// 0..65535: the cast keeps the low 16 bits, so 65557 would become 21.
void FtpSocketAddress::SetPort(int port)
{
    if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(static_cast<uint16_t>(port));
}

std::string FtpSocketAddress::HostText() const
{
    // Large enough for the longest text of either family with its terminator. It starts empty, so
    // a conversion that fails yields an empty host.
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

FtpSocket::FtpSocket() = default;

FtpSocket::FtpSocket(int fd, std::string endpoint) : m_fd(fd), m_strEndpoint(std::move(endpoint)) {}

FtpSocket::~FtpSocket()
{
    Close();
}

FtpSocket::FtpSocket(FtpSocket&& other) noexcept
    : m_fd(other.m_fd),
      m_bConnecting(other.m_bConnecting),
      m_strEndpoint(std::move(other.m_strEndpoint)),
      m_pTls(std::move(other.m_pTls)),
      m_pBlock(std::move(other.m_pBlock)),
      m_nBlockStart(std::exchange(other.m_nBlockStart, 0)),
      m_nBlockEnd(std::exchange(other.m_nBlockEnd, 0))
{
    // The descriptor has one owner: without this the moved-from socket's destructor would close it
    // under the new one.
    other.m_fd = -1;
    // The session was built on a reference to the socket that carries it, so it has to be pointed
    // at the new one before more bytes pass.
    if (m_pTls)
        m_pTls->Rebind(*this);
}

FtpSocket& FtpSocket::operator=(FtpSocket&& other) noexcept
{
    // Close drops this socket's own descriptor, session and unread bytes, so a self-assignment
    // would lose the connection.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_bConnecting = other.m_bConnecting;
        m_strEndpoint = std::move(other.m_strEndpoint);
        m_pTls = std::move(other.m_pTls);
        m_pBlock = std::move(other.m_pBlock);
        m_nBlockStart = std::exchange(other.m_nBlockStart, 0);
        m_nBlockEnd = std::exchange(other.m_nBlockEnd, 0);
        other.m_fd = -1;
        if (m_pTls)
            m_pTls->Rebind(*this);
    }
    return *this;
}

FtpSocket FtpSocket::Connect(const FtpSocketAddress& address, FtpClock::time_point deadline,
                             FtpWaiter& waiter)
{
    FtpSocket connected = StartConnect(address);
    connected.FinishConnect(deadline, waiter);
    return connected;
}

FtpSocket FtpSocket::StartConnect(const FtpSocketAddress& address)
{
    const std::string endpoint = address.EndpointText();
    const int fd = socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw FtpSocketError(ftp_text::SystemFailure(errno, endpoint), FtpSocketError::Kind::Failed);
    // Owned from here on, so a throw below closes the descriptor.
    FtpSocket connecting(fd, endpoint);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        // EINPROGRESS is the usual answer of a non-blocking connect. One that succeeds at once
        // leaves m_bConnecting false, and FinishConnect then returns without waiting.
        if (errno != EINPROGRESS)
            connecting.ThrowSystemError(errno);
        connecting.m_bConnecting = true;
    }
    return connecting;
}

void FtpSocket::FinishConnect(FtpClock::time_point deadline, FtpWaiter& waiter)
{
    if (!m_bConnecting)
        return;
    // The socket turns writable when the attempt ends, whether it succeeded or not, so SO_ERROR
    // has to tell which. If the wait itself raises, m_bConnecting stays set and the connection
    // still counts as unfinished.
    WaitFor(POLLOUT, deadline, waiter);
    m_bConnecting = false;
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0)
        ThrowSystemError(error);
}

bool FtpSocket::IsQuiet() const
{
    if (m_fd < 0 || m_bConnecting)
        return false;
    // With a timeout of 0 this only looks. Data, the peer's end (POLLRDHUP) and errors, which poll
    // reports unasked, each make the result nonzero.
    pollfd entry{m_fd, POLLIN | POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 0;
}

FtpSocket FtpSocket::Listen(const FtpSocketAddress& address)
{
    const std::string endpoint = address.EndpointText();
    const int fd = socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw FtpSocketError(ftp_text::SystemFailure(errno, endpoint), FtpSocketError::Kind::Failed);
    FtpSocket listener(fd, endpoint);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
        listen(fd, 1) != 0)
        listener.ThrowSystemError(errno);
    listener.m_strEndpoint = listener.LocalAddress().EndpointText();
    return listener;
}

FtpSocket FtpSocket::Accept(FtpClock::time_point deadline, FtpWaiter& waiter, FtpSocketAddress& peer)
{
    for (;;) {
        // accept4 takes the room available in length and overwrites it with the size used, so both
        // are set afresh before each attempt.
        peer = FtpSocketAddress{};
        peer.length = sizeof peer.storage;
        const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return FtpSocket(fd, peer.EndpointText());
        // A connection that went away before it was taken leaves nothing to accept.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            ThrowSystemError(errno);
        WaitFor(POLLIN, deadline, waiter);
    }
}

bool FtpSocket::WaitReadableBefore(const FtpSocket& other, FtpClock::time_point deadline,
                                   FtpWaiter& waiter) const
{
    // Bytes already taken from the system would not wake a poll, so the buffers are asked first;
    // this socket goes before other so that it wins when both have input.
    if (HasBufferedInput())
        return true;
    if (other.HasBufferedInput())
        return false;
    pollfd entries[2] = {{m_fd, POLLIN, 0}, {other.m_fd, POLLIN, 0}};
    switch (waiter.Poll(entries, 2, deadline)) {
    case FtpWaiter::Outcome::Ready:
        // False only when other alone has an event. Errors and hang-ups count as events too, and
        // the read that follows meets them.
        return entries[0].revents != 0 || entries[1].revents == 0;
    case FtpWaiter::Outcome::TimedOut:
        ThrowSystemError(ETIMEDOUT);
    case FtpWaiter::Outcome::Abandoned:
        break;
    }
    throw FtpSocketError("", FtpSocketError::Kind::Abandoned);
}

void FtpSocket::WaitFor(short events, FtpClock::time_point deadline, FtpWaiter& waiter) const
{
    pollfd entry{m_fd, events, 0};
    switch (waiter.Poll(&entry, 1, deadline)) {
    case FtpWaiter::Outcome::Ready:
        return;
    case FtpWaiter::Outcome::TimedOut:
        ThrowSystemError(ETIMEDOUT);
    case FtpWaiter::Outcome::Abandoned:
        break;
    }
    throw FtpSocketError("", FtpSocketError::Kind::Abandoned);
}

std::size_t FtpSocket::Send(const void* data, std::size_t count, FtpClock::time_point deadline,
                            FtpWaiter& waiter)
{
    // TLS takes the whole count, while a plain send may take less, so callers must advance by the
    // returned number.
    if (m_pTls) {
        m_pTls->SendAll(data, count, deadline, waiter);
        return count;
    }
    return SendPlain(data, count, deadline, waiter);
}

std::size_t FtpSocket::SendPlain(const void* data, std::size_t count, FtpClock::time_point deadline,
                                 FtpWaiter& waiter)
{
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, which ThrowSystemError
        // reports as Dropped, instead of a signal that would end the process.
        const ssize_t sent = send(m_fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<std::size_t>(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            WaitFor(POLLOUT, deadline, waiter);
        else if (errno != EINTR)
            ThrowSystemError(errno);
    }
}

// One deadline covers all the pieces; it is not renewed as bytes go out.
void FtpSocket::SendAll(const void* data, std::size_t count, FtpClock::time_point deadline,
                        FtpWaiter& waiter)
{
    const char* next = static_cast<const char*>(data);
    while (count > 0) {
        const std::size_t sent = Send(next, count, deadline, waiter);
        next += sent;
        count -= sent;
    }
}

std::size_t FtpSocket::Receive(void* buffer, std::size_t count, FtpClock::time_point deadline,
                               FtpWaiter& waiter)
{
    return m_pTls ? m_pTls->Receive(buffer, count, deadline, waiter)
                  : ReceivePlain(buffer, count, deadline, waiter);
}

// StartTls must have run before, as it creates the session used here.
void FtpSocket::CompleteTls(FtpClock::time_point deadline, FtpWaiter& waiter)
{
    m_pTls->CompleteHandshake(deadline, waiter);
}

void FtpSocket::StartTls(const std::string& hostName, const FtpSocket* resumeFrom,
                         FtpClock::time_point deadline, FtpWaiter& waiter, bool helloOnly)
{
    // A handshake sends its records one write each: held back until the previous one is
    // acknowledged (and the server delays its acknowledgement), every handshake would stall.
    const int noDelay = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // A resumeFrom without TLS gives no session to resume, just as a null one does. The session is
    // stored only once its constructor returns, so that constructor has to use the plain calls for
    // its records.
    m_pTls = std::make_unique<TlsSession>(*this, hostName, resumeFrom ? resumeFrom->m_pTls.get() : nullptr,
                                          deadline, waiter, helloOnly);
}

void FtpSocket::CloseCleanly(FtpClock::time_point deadline, FtpWaiter& waiter)
{
    if (m_pTls && m_fd >= 0)
        m_pTls->Shutdown(deadline, waiter);
    Close();
}

std::optional<std::size_t> FtpSocket::ReceiveArrived(void* buffer, std::size_t count,
                                                     FtpClock::time_point deadline, FtpWaiter& waiter)
{
    return m_pTls ? m_pTls->ReceiveArrived(buffer, count, deadline, waiter) : ReceivePlainArrived(buffer, count);
}

std::size_t FtpSocket::ReceivePlain(void* buffer, std::size_t count, FtpClock::time_point deadline,
                                    FtpWaiter& waiter)
{
    for (;;) {
        if (const std::optional<std::size_t> received = ReceivePlainArrived(buffer, count))
            return *received;
        WaitFor(POLLIN, deadline, waiter);
    }
}

// Three outcomes: nothing when no byte has arrived, 0 at the peer's end, otherwise the number of
// bytes handed out.
std::optional<std::size_t> FtpSocket::ReceivePlainArrived(void* buffer, std::size_t count)
{
    if (!m_pBlock)
        return ReceiveFromSystem(buffer, count);
    // Refilled only when everything was handed out, so unread bytes are not overwritten. If 5000
    // bytes arrive and count is 4096, the first call hands out 4096, the next 904 without a system
    // call, and the third asks the system again.
    if (m_nBlockStart == m_nBlockEnd) {
        const std::optional<std::size_t> received = ReceiveFromSystem(m_pBlock.get(), kReceiveBlock);
        if (!received || *received == 0)
            return received;
        m_nBlockStart = 0;
        m_nBlockEnd = *received;
    }
    const std::size_t handed = std::min(count, m_nBlockEnd - m_nBlockStart);
    std::memcpy(buffer, m_pBlock.get() + m_nBlockStart, handed);
    m_nBlockStart += handed;
    return handed;
}

void FtpSocket::ReceiveInBlocks()
{
    // A second call keeps the block, and with it the bytes not yet handed out.
    if (!m_pBlock)
        m_pBlock.reset(new char[kReceiveBlock]);  // not cleared: only what is received is read
}

bool FtpSocket::HasBufferedInput() const
{
    // Input can wait at two levels: in the block, still encrypted when TLS is on, and inside the
    // TLS session.
    return m_nBlockStart < m_nBlockEnd || (m_pTls && m_pTls->HasBufferedInput());
}

std::optional<std::size_t> FtpSocket::ReceiveFromSystem(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t received = recv(m_fd, buffer, count, MSG_DONTWAIT);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::nullopt;
        if (errno != EINTR)
            ThrowSystemError(errno);
    }
}

// May be called again on a closed socket. The endpoint text is kept, so Endpoint() still names the
// connection afterwards.
void FtpSocket::Close()
{
    m_pTls.reset();
    m_pBlock.reset();
    m_nBlockStart = m_nBlockEnd = 0;
    m_bConnecting = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void FtpSocket::Reset()
{
    m_pTls.reset();  // no close_notify: this end is not a clean one
    if (m_fd >= 0) {
        // Lingering for zero seconds makes close discard unsent data and send a reset, so it must
        // be set before Close.
        const linger reset{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    Close();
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
    // Callers act on the kind: FtpTransfer reports Dropped as a failed data connection, but Failed
    // as a refused transfer.
    const bool dropped = error == ECONNREFUSED || error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
    throw FtpSocketError(ftp_text::SystemFailure(error, m_strEndpoint),
                         error == ETIMEDOUT ? FtpSocketError::Kind::TimedOut
                         : dropped          ? FtpSocketError::Kind::Dropped
                                            : FtpSocketError::Kind::Failed);
}
