/*
 * Copies bytes between one client and the server at a time, on a background thread that runs from
 * the constructor until the destructor joins it. For each accepted client a new connection to the
 * server is opened, and bytes pass both ways until one side closes. Each chunk enters its
 * direction's record, under the mutex, before it is sent on, so a test that has seen an answer
 * finds it recorded.
 */
#include "support/RecordingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

RecordingRelay::RecordingRelay(int serverPort) : m_nServerPort(serverPort)
{
    m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (m_nListener < 0 || bind(m_nListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_nListener, 4) != 0 ||
        getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot listen");
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

RecordingRelay::~RecordingRelay()
{
    // The 50 ms polls notice this flag; the listener is closed only after the join because the
    // thread still polls it.
    m_bStopping = true;
    m_thread.join();
    close(m_nListener);
}

std::string RecordingRelay::ClientBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_strClientBytes;
}

std::string RecordingRelay::ServerBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_strServerBytes;
}

void RecordingRelay::Serve()
{
    while (!m_bStopping) {
        pollfd entry{m_nListener, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        const int client = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            Relay(client);
            close(client);
        }
    }
}

void RecordingRelay::Relay(int client)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(m_nServerPort);
    if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (server >= 0)
            close(server);
        return;
    }
    char buffer[16384];
    // Passes one read from one side to the other, keeping a copy; false once that side closed.
    const auto forward = [&](int from, int to, std::string& record) {
        const ssize_t count = recv(from, buffer, sizeof buffer, 0);
        if (count <= 0)
            return false;
        {
            std::lock_guard lock(m_mutex);
            record.append(buffer, static_cast<std::size_t>(count));
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        send(to, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        return true;
    };
    while (!m_bStopping) {
        pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(entries, 2, 50) <= 0)
            continue;
        // Any event counts, not just POLLIN: a hang-up makes recv return 0 or less, which ends the
        // relay.
        if (entries[0].revents != 0 && !forward(client, server, m_strClientBytes))
            break;
        if (entries[1].revents != 0 && !forward(server, client, m_strServerBytes))
            break;
    }
    close(server);
}
