#include "ftp/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <ctime>
#include <exception>
#include <utility>

#include "ftp/FtpSocket.h"

namespace {

// What the library calls back into: the socket beneath and what went wrong on it.
struct TlsState {
    std::shared_ptr<SSL_CTX> context;
    SSL* ssl = nullptr;
    FtpSocket* socket = nullptr;
    // How long the library call under way may wait on the socket.
    FtpClock::time_point deadline;
    FtpWaiter* waiter = nullptr;
    bool arrivedOnly = false;  // a read takes what has arrived and waits for nothing
    std::exception_ptr socketFailure;  // raised by the socket inside a library call
    bool chainProblem = false;         // the chain does not end in the trust store

    ~TlsState()
    {
        if (ssl != nullptr)
            SSL_free(ssl);
    }
};

// The library's reason for the last failure, e.g. "tlsv1 alert protocol version".
std::string LibraryReason()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "接続が途切れました";
}

// A socket failure caught inside a library call goes on to the caller as it was raised.
void RethrowSocketFailure(TlsState& state)
{
    if (state.socketFailure)
        std::rethrow_exception(std::exchange(state.socketFailure, nullptr));
}

// --- the socket as a BIO: plain reads and writes, failures kept for after the call ---------

TlsState& StateOf(BIO* bio)
{
    return *static_cast<TlsState*>(BIO_get_data(bio));
}

// A socket failure leaves the library as "try again": its state stays whole, so a call
// given up for the user's stop can be made again (the stop's own clean-up speaks on).
int ReadFromSocket(BIO* bio, char* buffer, size_t count, size_t* received)
{
    BIO_clear_retry_flags(bio);
    TlsState& state = StateOf(bio);
    *received = 0;
    try {
        if (!state.arrivedOnly) {
            *received = state.socket->ReceivePlain(buffer, count, state.deadline, *state.waiter);
        } else if (const std::optional<std::size_t> arrived = state.socket->ReceivePlainArrived(buffer, count)) {
            *received = *arrived;
        } else {
            BIO_set_retry_read(bio);
        }
    } catch (...) {
        state.socketFailure = std::current_exception();
        BIO_set_retry_read(bio);
    }
    return *received > 0 ? 1 : 0;
}

int WriteToSocket(BIO* bio, const char* data, size_t count, size_t* written)
{
    BIO_clear_retry_flags(bio);
    TlsState& state = StateOf(bio);
    *written = 0;
    try {
        *written = state.socket->SendPlain(data, count, state.deadline, *state.waiter);
        return 1;
    } catch (...) {
        state.socketFailure = std::current_exception();
        BIO_set_retry_write(bio);
        return 0;
    }
}

void BeginCall(TlsState& state, FtpClock::time_point deadline, FtpWaiter& waiter)
{
    state.deadline = deadline;
    state.waiter = &waiter;
    state.arrivedOnly = false;
    state.socketFailure = nullptr;
    ERR_clear_error();
}

long ControlSocketBio(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // every write is sent at once
}

BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "FtpSocket");
        BIO_meth_set_read_ex(created, ReadFromSocket);
        BIO_meth_set_write_ex(created, WriteToSocket);
        BIO_meth_set_ctrl(created, ControlSocketBio);
        BIO_meth_set_create(created, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return created;
    }();
    return method;
}

// --- the certificate ------------------------------------------------------------------------

// Notes a broken chain and lets the handshake go on: the caller judges the certificate once
// the handshake is done. The leaf's dates and names are judged apart.
int NoteChainProblem(int preverified, X509_STORE_CTX* store)
{
    if (preverified == 0) {
        const int error = X509_STORE_CTX_get_error(store);
        const bool leafOwnProblem =
            X509_STORE_CTX_get_error_depth(store) == 0 &&
            (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID ||
             error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH);
        if (!leafOwnProblem) {
            SSL* ssl = static_cast<SSL*>(
                X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
            static_cast<TlsState*>(SSL_get_app_data(ssl))->chainProblem = true;
        }
    }
    return 1;
}

bool IsIpAddress(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string NameText(const X509_NAME* name)
{
    BIO* memory = BIO_new(BIO_s_mem());
    // RFC 2253 on one line, UTF-8 left as it is for showing.
    X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

std::string TimeText(const ASN1_TIME* time)
{
    std::tm fields{};
    if (ASN1_TIME_to_tm(time, &fields) != 1)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
    return text;
}

std::string Fingerprint(const X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

FtpServerCertificate Describe(const X509* certificate, const std::string& host, bool chainProblem)
{
    FtpServerCertificate described;
    described.subject = NameText(X509_get_subject_name(certificate));
    described.issuer = NameText(X509_get_issuer_name(certificate));
    described.validFrom = TimeText(X509_get0_notBefore(certificate));
    described.validUntil = TimeText(X509_get0_notAfter(certificate));
    described.fingerprint = Fingerprint(certificate);
    described.expired = X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0;
    described.notYetValid = X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0;
    X509* leaf = const_cast<X509*>(certificate);  // the checks read it only
    described.nameMismatch = IsIpAddress(host)
                                 ? X509_check_ip_asc(leaf, host.c_str(), 0) != 1
                                 : X509_check_host(leaf, host.data(), host.size(), 0, nullptr) != 1;
    described.issuerUnknown = chainProblem;
    return described;
}

// The groups the library offers unless told otherwise (OpenSSL 3.0's list, in its order): a
// data connection offers them too, only the one its control connection agreed on first.
constexpr const char* kKnownGroups[] = {"x25519",    "secp256r1", "x448",      "secp521r1", "secp384r1",
                                        "ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};

// A client sends its key share for the first group it offers alone. A server that takes
// another (vsftpd takes P-256 only) asks for that one with a retry of the hello: a round trip
// more on every data connection, unless it starts with the group the server chose before.
void OfferAgreedGroupFirst(SSL* data, SSL* control)
{
    const int agreed = SSL_get_negotiated_group(control);
    const char* name = agreed != 0 ? SSL_group_to_name(control, agreed) : nullptr;
    if (name == nullptr)
        return;
    std::string groups = name;
    for (const char* other : kKnownGroups) {
        if (strcasecmp(other, name) != 0) {
            groups += ':';
            groups += other;
        }
    }
    // A library without one of them keeps its own list: the hello is retried, nothing fails.
    if (SSL_set1_groups_list(data, groups.c_str()) != 1)
        ERR_clear_error();
}

std::shared_ptr<SSL_CTX> NewClientContext(const std::string& endpoint)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        throw FtpSocketError("TLS を準備できません: " + LibraryReason() + " (" + endpoint + ")", FtpSocketError::Kind::Failed);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A server that closes without close_notify has ended the data all the same; whether the
    // transfer was complete is its closing reply's to say.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_default_verify_paths(context);
    // A write given up for a stop may be made again from another buffer.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return std::shared_ptr<SSL_CTX>(context, SSL_CTX_free);
}

}  // namespace

struct TlsSession::State : TlsState {};

TlsSession::TlsSession(FtpSocket& socket, const std::string& hostName, const TlsSession* resumeFrom,
                       FtpClock::time_point deadline, FtpWaiter& waiter, bool helloOnly)
    : m_pState(std::make_unique<State>()), m_strHost(hostName)
{
    State& state = *m_pState;
    state.socket = &socket;
    state.context = resumeFrom != nullptr ? resumeFrom->m_pState->context
                                          : NewClientContext(socket.Endpoint());
    state.ssl = SSL_new(state.context.get());
    if (state.ssl == nullptr)
        throw FtpSocketError("TLS を準備できません: " + LibraryReason() + " (" + socket.Endpoint() + ")", FtpSocketError::Kind::Failed);
    SSL_set_app_data(state.ssl, &state);
    if (IsIpAddress(hostName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state.ssl), hostName.c_str());
    } else {
        SSL_set1_host(state.ssl, hostName.c_str());
        SSL_set_tlsext_host_name(state.ssl, hostName.c_str());
    }
    SSL_set_verify(state.ssl, SSL_VERIFY_PEER, NoteChainProblem);
    if (resumeFrom != nullptr) {
        // The latest session the server gave the control connection (with TLS 1.3 its
        // tickets arrive after the handshake, with the first replies).
        if (SSL_SESSION* session = SSL_get1_session(resumeFrom->m_pState->ssl)) {
            SSL_set_session(state.ssl, session);
            SSL_SESSION_free(session);
        }
        OfferAgreedGroupFirst(state.ssl, resumeFrom->m_pState->ssl);
    }
    BIO* bio = BIO_new(SocketBioMethod());
    BIO_set_data(bio, static_cast<TlsState*>(&state));
    SSL_set_bio(state.ssl, bio, bio);

    if (helloOnly) {
        // The hello goes; the server's answer is not waited for.
        BeginCall(state, deadline, waiter);
        state.arrivedOnly = true;
        const int result = SSL_connect(state.ssl);
        RethrowSocketFailure(state);
        if (result != 1 && SSL_get_error(state.ssl, result) == SSL_ERROR_WANT_READ) {
            m_bHandshaking = true;
            return;
        }
        if (result != 1)
            throw FtpSocketError("TLS のハンドシェイクが拒否されました: " + LibraryReason() + " (" +
                                     socket.Endpoint() + ")", FtpSocketError::Kind::Failed);
        TakeCertificate();
        return;
    }
    m_bHandshaking = true;
    CompleteHandshake(deadline, waiter);
}

void TlsSession::CompleteHandshake(FtpClock::time_point deadline, FtpWaiter& waiter)
{
    if (!m_bHandshaking)
        return;
    State& state = *m_pState;
    BeginCall(state, deadline, waiter);
    if (SSL_connect(state.ssl) != 1) {
        RethrowSocketFailure(state);
        throw FtpSocketError("TLS のハンドシェイクが拒否されました: " + LibraryReason() + " (" +
                                 state.socket->Endpoint() + ")", FtpSocketError::Kind::Failed);
    }
    m_bHandshaking = false;
    TakeCertificate();
}

void TlsSession::TakeCertificate()
{
    State& state = *m_pState;
    const X509* certificate = SSL_get0_peer_certificate(state.ssl);
    if (certificate == nullptr)
        throw FtpSocketError("サーバーが証明書を示しません (" + state.socket->Endpoint() + ")", FtpSocketError::Kind::Failed);
    m_certificate = Describe(certificate, m_strHost, state.chainProblem);
}

TlsSession::~TlsSession() = default;

void TlsSession::Rebind(FtpSocket& socket)
{
    m_pState->socket = &socket;
}

void TlsSession::SendAll(const void* data, std::size_t count, FtpClock::time_point deadline,
                         FtpWaiter& waiter)
{
    State& state = *m_pState;
    while (count > 0) {
        std::size_t written = 0;
        BeginCall(state, deadline, waiter);
        if (SSL_write_ex(state.ssl, data, count, &written) != 1) {
            RethrowSocketFailure(state);
            throw FtpSocketError("TLS での送信に失敗しました: " + LibraryReason() + " (" +
                                     state.socket->Endpoint() + ")", FtpSocketError::Kind::Failed);
        }
        data = static_cast<const char*>(data) + written;
        count -= written;
    }
}

std::size_t TlsSession::Receive(void* buffer, std::size_t count, FtpClock::time_point deadline,
                                FtpWaiter& waiter)
{
    BeginCall(*m_pState, deadline, waiter);
    return *Read(buffer, count);
}

std::optional<std::size_t> TlsSession::ReceiveArrived(void* buffer, std::size_t count,
                                                      FtpClock::time_point deadline, FtpWaiter& waiter)
{
    BeginCall(*m_pState, deadline, waiter);
    m_pState->arrivedOnly = true;
    return Read(buffer, count);
}

std::optional<std::size_t> TlsSession::Read(void* buffer, std::size_t count)
{
    State& state = *m_pState;
    std::size_t received = 0;
    if (SSL_read_ex(state.ssl, buffer, count, &received) == 1)
        return received;
    const int error = SSL_get_error(state.ssl, 0);
    RethrowSocketFailure(state);
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    if (error == SSL_ERROR_WANT_READ && state.arrivedOnly)
        return std::nullopt;
    throw FtpSocketError("TLS での受信に失敗しました: " + LibraryReason() + " (" +
                             state.socket->Endpoint() + ")", FtpSocketError::Kind::Failed);
}

bool TlsSession::HasBufferedInput() const
{
    return SSL_pending(m_pState->ssl) > 0;
}

void TlsSession::Shutdown(FtpClock::time_point deadline, FtpWaiter& waiter)
{
    State& state = *m_pState;
    BeginCall(state, deadline, waiter);
    if (SSL_shutdown(state.ssl) >= 0) {
        // What the server still sends (a TLS 1.3 ticket, its own close_notify) is read until
        // it closes: a socket closed with bytes unread resets the connection, and a server
        // takes a reset for an upload cut short.
        char buffer[4096];
        std::size_t received = 0;
        while (SSL_read_ex(state.ssl, buffer, sizeof buffer, &received) == 1) {
        }
    }
    // A connection that fails here is being closed anyway; its closing reply tells.
    state.socketFailure = nullptr;
    ERR_clear_error();
}

bool TlsSession::Resumed() const
{
    return SSL_session_reused(m_pState->ssl) == 1;
}
