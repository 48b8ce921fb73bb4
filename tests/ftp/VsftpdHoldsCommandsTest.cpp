// What the client counts on when it sends commands behind a store's data to vsftpd (by its
// greeting): vsftpd reads no command while a store is under way, and answers one that came
// meanwhile only after the store's closing reply, with the whole file in place. Spoken over
// raw sockets, so nothing of the client's own stands between the test and the server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/FtpServer.h"

namespace {

class RawSocket {
public:
    explicit RawSocket(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawSocket() { Close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    void Send(const std::string& bytes) const { ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    bool Readable(int timeoutMs) const
    {
        pollfd entry{m_fd, POLLIN, 0};
        return poll(&entry, 1, timeoutMs) == 1;
    }
    // The next reply line ("226 Transfer complete."), waiting up to 5 s for it.
    std::string Line()
    {
        while (m_pending.find("\r\n") == std::string::npos && Readable(5000)) {
            char buffer[4096];
            const ssize_t count = recv(m_fd, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            m_pending.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t end = m_pending.find("\r\n");
        if (end == std::string::npos) return std::exchange(m_pending, {});
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 2);
        return line;
    }
    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::string m_pending;
};

// "227 Entering Passive Mode (127,0,0,1,p1,p2)." -> the port.
int PassivePort(const std::string& reply)
{
    int h1 = 0, h2 = 0, h3 = 0, h4 = 0, p1 = 0, p2 = 0;
    const std::size_t open = reply.find('(');
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return 0;
    return p1 * 256 + p2;
}

TEST(VsftpdHoldsCommandsTest, ACommandSentDuringAStoreIsAnsweredAfterItsClosingReply)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Vsftpd);
    if (!why.empty()) GTEST_SKIP() << why;
    FtpServerFixture server(FtpServerFixture::Kind::Vsftpd);
    RawSocket control(server.Port());
    ASSERT_TRUE(control.IsOpen());
    EXPECT_NE(control.Line().find("(vsFTPd "), std::string::npos) << "the name the client knows it by";
    control.Send("USER " + server.User() + "\r\n");
    EXPECT_EQ(control.Line().substr(0, 3), "331");
    control.Send("PASS " + server.Password() + "\r\n");
    EXPECT_EQ(control.Line().substr(0, 3), "230");
    control.Send("TYPE I\r\nPASV\r\n");
    EXPECT_EQ(control.Line().substr(0, 3), "200");
    RawSocket data(PassivePort(control.Line()));
    ASSERT_TRUE(data.IsOpen());
    const std::string path = server.ServerPath("held");
    control.Send("STOR " + path + "\r\n");
    EXPECT_EQ(control.Line().substr(0, 3), "150");

    data.Send(std::string(1000, 'a'));
    control.Send("SIZE " + path + "\r\n");
    EXPECT_FALSE(control.Readable(500)) << "answered during the store: " << control.Line();
    data.Send(std::string(1000, 'b'));
    data.Close();

    EXPECT_EQ(control.Line().substr(0, 3), "226");
    EXPECT_EQ(control.Line(), "213 2000");
    EXPECT_EQ(server.ReadFile("held"), std::string(1000, 'a') + std::string(1000, 'b'));
}

}  // namespace
