/*
 * Brings an SSH connection from a host name to a logged-in libssh2 session and takes it down
 * again. Open resolves and connects the socket, shakes hands, checks the host key against the
 * known-hosts files and only then logs in, so no password or key is offered to a server whose host
 * key was refused. The library runs non-blocking: its network calls go through Retry, which waits
 * on the socket with a deadline and an eye on the user's stop. Failures leave as
 * CInternetException, with the session still held until Close or the destructor frees it.
 */
#include "ftp/SshTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ftp/FtpTexts.h"
#include "ftp/InternetException.h"
#include "ftp/SshTexts.h"

namespace {
std::string Base64(const unsigned char* data, std::size_t size, bool padded)
{
    // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
    // writes. A 32-byte digest gives 4 * 11 + 1 = 45, which is cut to the 44 characters returned.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    text.resize(length);
    if (!padded)
        while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Gives the form ssh itself prints: the SHA-256 of the raw key blob in Base64 without its padding,
// 43 characters after the prefix, so the user can compare the two by eye.
std::string FingerprintOf(const std::string& keyBlob)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(keyBlob.data(), keyBlob.size(), digest, &length, EVP_sha256(), nullptr);
    return "SHA256:" + Base64(digest, length, false);
}

std::string DecodeBase64(const std::string& text)
{
    std::string blob(text.size(), '\0');
    // The decoder works on whole groups of four and returns a negative length for malformed text,
    // which becomes an empty blob.
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes. A group ending in "==" reports 3 bytes
    // of which only 1 is data, so the 2 are taken off; left in, they would change the fingerprint.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    blob.resize(static_cast<std::size_t>(length) - padding);
    return blob;
}

// A host key type in two forms: the word shown to the user and the bit the known-hosts calls take.
struct KeyKind {
    const char* type;
    int knownHostBit;
};

KeyKind KindOf(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return {"RSA", LIBSSH2_KNOWNHOST_KEY_SSHRSA};
    // The three curves share one word for the user but keep separate bits, since known-hosts
    // entries tell them apart.
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return {"ECDSA", LIBSSH2_KNOWNHOST_KEY_ECDSA_256};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return {"ECDSA", LIBSSH2_KNOWNHOST_KEY_ECDSA_384};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return {"ECDSA", LIBSSH2_KNOWNHOST_KEY_ECDSA_521};
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return {"ED25519", LIBSSH2_KNOWNHOST_KEY_ED25519};
    default: return {"UNKNOWN", LIBSSH2_KNOWNHOST_KEY_UNKNOWN};
    }
}

// libssh2_init is not thread-safe, so call_once lets one thread run it while others opening a
// connection wait for it to finish.
void InitialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Called by the library during keyboard-interactive login. Whatever the prompts say, each gets the
// password, and a request with no prompts gets no answers. The password comes through the
// session's abstract pointer, which Authenticate sets beforehand.
void AnswerWithPassword(const char*, int, const char*, int, int promptCount, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                        LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    const std::string& password = *static_cast<const std::string*>(*abstract);
    for (int i = 0; i < promptCount; ++i) {
        // The library frees the answers itself with the session's allocator, which is plain malloc
        // and free here, so each needs its own malloc block.
        responses[i].text = static_cast<char*>(std::malloc(password.size() + 1));
        std::memcpy(responses[i].text, password.c_str(), password.size() + 1);
        responses[i].length = static_cast<unsigned int>(password.size());
    }
}
}  // namespace

SshTransport::SshTransport(const FtpTimeouts& timeouts, FtpWaitHook hook)
    : m_timeouts(timeouts), m_waiter(std::move(hook), timeouts.cleanup)
{
}

SshTransport::~SshTransport() { FreeSession(); }

void SshTransport::FreeSession()
{
    if (!m_pSession) return;
    // In non-blocking mode a free that still has something to tell the server (the close of
    // a channel, which every SFTP session has, or one a login given up was opening) answers
    // "call again" and frees nothing. With the socket shut every send and read fails at once,
    // so the free goes through in one call; the descriptor stays ours until the socket
    // closes, so no other connection's socket can take its number meanwhile.
    if (m_socket.IsOpen()) shutdown(m_socket.Descriptor(), SHUT_RDWR);
    libssh2_session_free(m_pSession);
    m_pSession = nullptr;
}

FtpClock::time_point SshTransport::NextDeadline() const
{
    // Reckoned from now, so every Retry starts with a fresh allowance, and one begun after a stop
    // gets the shorter clean-up time.
    return FtpClock::now() + (m_waiter.StopSeen() ? m_timeouts.cleanup : m_timeouts.idle);
}

void SshTransport::Fail(const std::string& detail)
{
    char* message = nullptr;
    // The message stays the library's own memory (the 0 asks for no copy), so it must be put into
    // the exception's text before the session is freed. With no session and no detail the text
    // names only the endpoint.
    if (detail.empty() && m_pSession) libssh2_session_last_error(m_pSession, &message, nullptr, 0);
    throw CInternetException(ssh_text::ConnectionFailed(detail.empty() ? (message ? message : "") : detail, m_strEndpoint),
                             false);
}

void SshTransport::WaitForSocket(FtpClock::time_point deadline)
{
    // The library knows which way it is stuck: a send can be waiting to read, as during a key
    // exchange, so the direction cannot be told from the call being made.
    const int directions = libssh2_session_block_directions(m_pSession);
    pollfd entry{m_socket.Descriptor(), 0, 0};
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) entry.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) entry.events |= POLLOUT;
    // With no events asked for, poll would report only errors and hang-ups; waiting for input lets
    // the server's next bytes end the wait.
    if (entry.events == 0) entry.events = POLLIN;
    switch (m_waiter.Poll(&entry, 1, deadline)) {
    case FtpWaiter::Outcome::Ready: return;
    case FtpWaiter::Outcome::TimedOut:
        throw CInternetException(ftp_text::SystemFailure(ETIMEDOUT, m_strEndpoint), false);
    case FtpWaiter::Outcome::Abandoned: throw CInternetException::Abandoned();
    }
}

void SshTransport::Open(const SshTarget& target, const std::string& password, const SshHostKeyPolicy& policy)
{
    InitialiseLibraryOnce();
    m_waiter.NoteEarlierStop();
    // Kept as a member because the keyboard-interactive callback reads it through a pointer while
    // the library runs.
    m_strPassword = password;
    // Names the host as given for failures before a connection exists; Resolve replaces it with
    // the address reached.
    m_strEndpoint = target.host + ":" + std::to_string(target.port);
    Resolve(target);
    m_pSession = libssh2_session_init();
    if (!m_pSession) throw CInternetException(ssh_text::ConnectionFailed("", m_strEndpoint), false);
    // Must come before the handshake: a blocking session would wait inside the library, where
    // neither the deadline nor the user's stop is seen.
    libssh2_session_set_blocking(m_pSession, 0);
    if (Retry([&] { return libssh2_session_handshake(m_pSession, m_socket.Descriptor()); }) != 0) Fail();
    VerifyHostKey(target, policy);
    Authenticate(target);
}

void SshTransport::Close()
{
    if (!m_pSession) return;
    try {
        // The goodbye is sent under the waiter's clean-up scope, and a failure in it must not keep
        // the session and socket from being released below.
        FtpWaiter::CleanUp cleanUp(m_waiter);
        Retry([&] { return libssh2_session_disconnect(m_pSession, "bye"); });
    } catch (const CInternetException&) {
        // A server that does not take the goodbye is left all the same.
    }
    // Before the socket is closed, because FreeSession shuts down the descriptor the session still
    // uses.
    FreeSession();
    m_socket.Close();
}

void SshTransport::Resolve(const SshTarget& target)
{
    addrinfo hints{};
    // Takes IPv4 and IPv6 addresses alike, tried in the order the resolver gives them until one
    // connects.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
    if (status != 0)
        throw CInternetException(ftp_text::NameNotResolved(status, target.host), false);
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    std::string lastError;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        FtpSocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        try {
            // Every address gets the full connect timeout, so a host with three silent addresses
            // can take three times as long.
            m_socket = FtpSocket::Connect(address, FtpClock::now() + m_timeouts.connect, m_waiter);
            m_strEndpoint = address.EndpointText();
            // Requests go out as soon as they are made, many small ones between large ones:
            // held back until the last segment is acknowledged (which the server delays),
            // the reads of a file would stall on every turn.
            const int noDelay = 1;
            setsockopt(m_socket.Descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            return;
        } catch (const FtpSocketError& error) {
            // A stop by the user ends the search at once; any other failure is kept and the next
            // address tried, so the last one's error is reported.
            if (error.Abandoned()) throw CInternetException::Abandoned();
            lastError = error.what();
        }
    }
    throw CInternetException(lastError.empty() ? ftp_text::NoAddress(target.host) : lastError, false);
}

void SshTransport::VerifyHostKey(const SshTarget& target, const SshHostKeyPolicy& policy)
{
    std::size_t length = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(m_pSession, &length, &keyType);
    if (!key) Fail();
    const std::string blob(key, length);
    const KeyKind kind = KindOf(keyType);
    // Port 22 gives the bare "host", another port such as 2222 gives "[host]:2222". The same name
    // is looked up, shown and recorded.
    SshHostKey shown{target.port == 22 ? target.host : "[" + target.host + "]:" + std::to_string(target.port),
                     kind.type, FingerprintOf(blob)};

    LIBSSH2_KNOWNHOSTS* known = libssh2_knownhost_init(m_pSession);
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> knownOwner(known, libssh2_knownhost_free);
    // A file that is missing, or holds a line the library cannot read, gives what it could.
    for (const std::string& file : {policy.userKnownHosts, policy.ownKnownHosts})
        if (!file.empty()) libssh2_knownhost_readfile(known, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    // The plain name, the key as raw bytes and its kind: the same mask serves the lookup and the
    // new entry, so a key recorded here is found next time.
    const int typeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kind.knownHostBit;
    libssh2_knownhost* entry = nullptr;
    // By the name exactly as the files write it ("[host]:port" off port 22), as ssh matches: a
    // key known for the host's port 22 tells nothing of another port's server.
    const int check = libssh2_knownhost_check(known, shown.host.c_str(), key, length, typeMask, &entry);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return;
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
        // The entry holds its key as Base64 text, so it is decoded first to give a fingerprint
        // comparable with the new key's.
        const std::string knownFingerprint = entry && entry->key ? FingerprintOf(DecodeBase64(entry->key)) : "?";
        throw CInternetException::Refused(ssh_text::HostKeyChanged(shown, knownFingerprint));
    }
    // Anything but a match or a mismatch counts as unknown, and with nobody to ask, an unknown key
    // is refused.
    if (!policy.askTrust)
        throw CInternetException::Refused(ssh_text::HostKeyUnknown(shown));
    if (!policy.askTrust(shown))
        throw CInternetException(std::string(), false);  // the user said no: no further box

    // Writing replaces the whole file, so the entries already in it are read back first. A
    // separate collection is used because the one above also holds the user's known hosts, which
    // would be copied in.
    LIBSSH2_KNOWNHOSTS* own = libssh2_knownhost_init(m_pSession);
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> ownOwner(own, libssh2_knownhost_free);
    libssh2_knownhost_readfile(own, policy.ownKnownHosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    std::error_code ignored;
    // An error here is passed over because the write below then fails and is reported.
    std::filesystem::create_directories(std::filesystem::path(policy.ownKnownHosts).parent_path(), ignored);
    if (libssh2_knownhost_addc(own, shown.host.c_str(), nullptr, key, length, nullptr, 0, typeMask, nullptr) != 0 ||
        libssh2_knownhost_writefile(own, policy.ownKnownHosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        throw CInternetException::Refused(ssh_text::HostKeyNotRecorded(policy.ownKnownHosts));
}

void SshTransport::Authenticate(const SshTarget& target)
{
    const std::string& user = target.user;
    const auto userLength = static_cast<unsigned int>(user.size());
    // Asking for the methods is itself a login attempt without credentials. A null answer can
    // therefore mean the server has let the user in, which is why that is checked before null is
    // taken as a failure.
    const char* offered = Retry([&] { return libssh2_userauth_list(m_pSession, user.c_str(), userLength); });
    if (libssh2_userauth_authenticated(m_pSession)) return;
    if (!offered) Fail();
    // Copied because the list is the library's memory, and the refusal at the end still needs it
    // after other calls.
    const std::string methods = offered;
    const auto offers = [&methods](const char* method) { return methods.find(method) != std::string::npos; };

    if (offers("publickey")) {
        if (LIBSSH2_AGENT* agent = libssh2_agent_init(m_pSession)) {
            if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
                libssh2_agent_publickey* identity = nullptr;
                // Passing the previous identity fetches the next; null starts at the first, and a
                // nonzero result ends the list.
                while (!libssh2_userauth_authenticated(m_pSession) &&
                       libssh2_agent_get_identity(agent, &identity, identity) == 0) {
                    const int rc = Retry([&] { return libssh2_agent_userauth(agent, user.c_str(), identity); });
                    // A key the server or agent turns down leads to the next one. Other errors end
                    // the agent's turn, and the identity files are still tried.
                    if (rc != 0 && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED &&
                        rc != LIBSSH2_ERROR_AGENT_PROTOCOL)
                        break;
                }
                libssh2_agent_disconnect(agent);
            }
            libssh2_agent_free(agent);
            if (libssh2_userauth_authenticated(m_pSession)) return;
        }
        for (const std::string& privateKey : target.identityFiles) {
            std::error_code missing;
            // The standard key names are listed whether or not they exist, so absent ones are
            // skipped.
            if (!std::filesystem::is_regular_file(privateKey, missing)) continue;
            const std::string publicKey = privateKey + ".pub";
            const bool hasPublic = std::filesystem::is_regular_file(publicKey, missing);
            const int rc = Retry([&] {
                return libssh2_userauth_publickey_fromfile_ex(m_pSession, user.c_str(), userLength,
                                                              hasPublic ? publicKey.c_str() : nullptr,
                                                              privateKey.c_str(), m_strPassword.c_str());
            });
            if (rc == 0) return;
        }
    }
    if (offers("password") && !m_strPassword.empty()) {
        const int rc = Retry([&] {
            return libssh2_userauth_password_ex(m_pSession, user.c_str(), userLength, m_strPassword.c_str(),
                                                static_cast<unsigned int>(m_strPassword.size()), nullptr);
        });
        if (rc == 0) return;
    }
    // The session's abstract pointer is the one way to hand the callback its data; it points at
    // the member, which outlives the call.
    if (offers("keyboard-interactive") && !m_strPassword.empty()) {
        *libssh2_session_abstract(m_pSession) = &m_strPassword;
        const int rc = Retry([&] {
            return libssh2_userauth_keyboard_interactive_ex(m_pSession, user.c_str(), userLength, AnswerWithPassword);
        });
        if (rc == 0) return;
    }
    // Reached when no offered method logged in, or when those left needed a password and none was
    // given.
    throw CInternetException::Refused(ssh_text::LoginRefused(user, m_strEndpoint, methods));
}

