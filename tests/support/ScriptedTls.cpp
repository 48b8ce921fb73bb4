/*
 * Runs the server end of TLS over OpenSSL for a test. A context holds the certificate and key, and
 * an endpoint made from it completes the whole handshake on its socket inside its constructor, so
 * Failed() has to be checked before bytes are exchanged. Handles are kept as void pointers and
 * cast back here, which keeps OpenSSL types out of the header.
 */
#include "support/ScriptedTls.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>

#include "support/TestCertificate.h"

namespace {
SSL* Ssl(void* ssl) { return static_cast<SSL*>(ssl); }
}  // namespace

// OpenSSL calls this for each client hello; a hello retry brings a second call, so the count
// reaches 2 and HelloRetried() turns true.
int CountHello(void* ssl)
{
    ++static_cast<ScriptedTlsEndpoint*>(SSL_get_app_data(Ssl(ssl)))->m_nHellos;
    return SSL_CLIENT_HELLO_SUCCESS;
}

ScriptedTlsContext::ScriptedTlsContext(const TestCertificate& certificate)
    : m_pContext(SSL_CTX_new(TLS_server_method()))
{
    // The library writes to a socket the client may have reset: that must fail the write,
    // not end the test process.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = static_cast<SSL_CTX*>(m_pContext);
    static const unsigned char kId[] = "scripted";
    if (context == nullptr || SSL_CTX_use_certificate(context, static_cast<X509*>(certificate.Certificate())) != 1 ||
        SSL_CTX_use_PrivateKey(context, static_cast<EVP_PKEY*>(certificate.Key())) != 1 ||
        SSL_CTX_set_session_id_context(context, kId, sizeof kId - 1) != 1)
        throw std::runtime_error("the scripted server cannot set up TLS");
    SSL_CTX_set_client_hello_cb(context, [](SSL* ssl, int*, void*) { return CountHello(ssl); }, nullptr);
}

void ScriptedTlsContext::TakeOnlyGroup(const char* group)
{
    if (SSL_CTX_set1_groups_list(static_cast<SSL_CTX*>(m_pContext), group) != 1)
        throw std::runtime_error(std::string("the scripted server knows no group ") + group);
}

ScriptedTlsContext::~ScriptedTlsContext()
{
    SSL_CTX_free(static_cast<SSL_CTX*>(m_pContext));
}

ScriptedTlsEndpoint::ScriptedTlsEndpoint(const ScriptedTlsContext& context, int fd)
    : m_pSsl(SSL_new(static_cast<SSL_CTX*>(context.Native())))
{
    // Set before the handshake so that its reads and writes are bounded too: 10 seconds for each
    // wait, not for the handshake as a whole.
    const timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    SSL_set_fd(Ssl(m_pSsl), fd);
    // Must precede SSL_accept, because CountHello finds the endpoint through this pointer during
    // the handshake.
    SSL_set_app_data(Ssl(m_pSsl), this);
    m_bFailed = SSL_accept(Ssl(m_pSsl)) != 1;
}

ScriptedTlsEndpoint::~ScriptedTlsEndpoint()
{
    // The descriptor stays open: SSL_set_fd does not hand over its ownership.
    SSL_free(Ssl(m_pSsl));
}

bool ScriptedTlsEndpoint::Resumed() const
{
    return SSL_session_reused(Ssl(m_pSsl)) == 1;
}

bool ScriptedTlsEndpoint::HasBufferedInput() const
{
    // Bytes already decrypted no longer make the socket readable, so polling the descriptor alone
    // would miss them.
    return SSL_pending(Ssl(m_pSsl)) > 0;
}

bool ScriptedTlsEndpoint::Send(std::string_view bytes)
{
    std::size_t written = 0;
    return bytes.empty() || SSL_write_ex(Ssl(m_pSsl), bytes.data(), bytes.size(), &written) == 1;
}

std::size_t ScriptedTlsEndpoint::Receive(char* buffer, std::size_t count)
{
    std::size_t received = 0;
    // A timeout or a TLS error gives 0 as well.
    return SSL_read_ex(Ssl(m_pSsl), buffer, count, &received) == 1 ? received : 0;
}

void ScriptedTlsEndpoint::Shutdown()
{
    SSL_shutdown(Ssl(m_pSsl));
}
