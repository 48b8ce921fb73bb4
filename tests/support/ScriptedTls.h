#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class TestCertificate;

// The server side of TLS for the scripted FTP server: a context with the test's certificate,
// and TLS on one of its (blocking) sockets. Every read and write is bounded by the socket's
// own timeouts, so a client that stops talking cannot hang the test.
class ScriptedTlsContext {
public:
    // A session is resumed only by the context that made it: a second one stands for a server
    // that cannot take up the control connection's session on a data connection.
    explicit ScriptedTlsContext(const TestCertificate& certificate);
    ~ScriptedTlsContext();
    ScriptedTlsContext(const ScriptedTlsContext&) = delete;
    ScriptedTlsContext& operator=(const ScriptedTlsContext&) = delete;
    void* Native() const { return m_pContext; }
    // Key exchange over group alone (as vsftpd takes P-256 only): a client hello that
    // brings a key share for another is asked again.
    void TakeOnlyGroup(const char* group);

private:
    void* m_pContext;
};

class ScriptedTlsEndpoint {
public:
    // Runs the server's handshake on fd; Failed() tells whether it went through.
    ScriptedTlsEndpoint(const ScriptedTlsContext& context, int fd);
    ~ScriptedTlsEndpoint();
    ScriptedTlsEndpoint(const ScriptedTlsEndpoint&) = delete;
    ScriptedTlsEndpoint& operator=(const ScriptedTlsEndpoint&) = delete;

    bool Failed() const { return m_bFailed; }
    bool Resumed() const;
    // The client had to say hello twice: its key share was for a group not taken.
    bool HelloRetried() const { return m_nHellos > 1; }
    bool HasBufferedInput() const;
    bool Send(std::string_view bytes);
    // Bytes received; 0 at the end of TLS or of the connection.
    std::size_t Receive(char* buffer, std::size_t count);
    void Shutdown();  // close_notify

private:
    void* m_pSsl;
    bool m_bFailed = false;
    int m_nHellos = 0;
    friend int CountHello(void* ssl);
};
