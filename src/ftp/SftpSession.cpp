#include "ftp/SftpSession.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "ftp/FtpSocket.h"
#include "ftp/FtpTexts.h"
#include "ftp/InternetException.h"
#include "ftp/SshTexts.h"

namespace {
// Bytes handed to the library per read or write call: it splits them into requests that are
// all in flight at once, so the window of data unacknowledged is this large.
constexpr std::size_t kPipelineBytes = 2 * 1024 * 1024;

std::string Base64(const unsigned char* data, std::size_t size, bool padded)
{
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    text.resize(length);
    if (!padded)
        while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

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
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    blob.resize(static_cast<std::size_t>(length) - padding);
    return blob;
}

struct KeyKind {
    const char* type;
    int knownHostBit;
};

KeyKind KindOf(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return {"RSA", LIBSSH2_KNOWNHOST_KEY_SSHRSA};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return {"ECDSA", LIBSSH2_KNOWNHOST_KEY_ECDSA_256};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return {"ECDSA", LIBSSH2_KNOWNHOST_KEY_ECDSA_384};
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return {"ECDSA", LIBSSH2_KNOWNHOST_KEY_ECDSA_521};
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return {"ED25519", LIBSSH2_KNOWNHOST_KEY_ED25519};
    default: return {"UNKNOWN", LIBSSH2_KNOWNHOST_KEY_UNKNOWN};
    }
}

std::string SftpErrorText(unsigned long code)
{
    switch (code) {
    case LIBSSH2_FX_NO_SUCH_FILE: return "No such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "Permission denied";
    case LIBSSH2_FX_FAILURE: return "Failure";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "No space on filesystem";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "Quota exceeded";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "File already exists";
    default: return "SFTP error " + std::to_string(code);
    }
}

void InitialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}
}  // namespace

struct SftpSession::Impl {
    FtpTimeouts timeouts;
    FtpWaiter waiter;
    FtpSocket socket;
    std::string endpoint;
    std::string password;  // answers keyboard-interactive prompts
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;

    Impl(const FtpTimeouts& t, FtpWaitHook hook) : timeouts(t), waiter(std::move(hook), t.cleanup) {}
    ~Impl()
    {
        if (sftp) libssh2_sftp_shutdown(sftp);
        if (session) libssh2_session_free(session);
    }

    [[noreturn]] void FailConnection()
    {
        char* message = nullptr;
        libssh2_session_last_error(session, &message, nullptr, 0);
        throw CInternetException(ssh_text::ConnectionFailed(message ? message : "", endpoint), false);
    }

    void WaitForSocket(FtpClock::time_point deadline)
    {
        const int directions = libssh2_session_block_directions(session);
        pollfd entry{socket.Descriptor(), 0, 0};
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) entry.events |= POLLIN;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) entry.events |= POLLOUT;
        if (entry.events == 0) entry.events = POLLIN;
        switch (waiter.Poll(&entry, 1, deadline)) {
        case FtpWaiter::Outcome::Ready: return;
        case FtpWaiter::Outcome::TimedOut:
            throw CInternetException(ftp_text::SystemFailure(ETIMEDOUT, endpoint), false);
        case FtpWaiter::Outcome::Abandoned: throw CInternetException::Abandoned();
        }
    }

    // Runs a call of the library until it no longer asks to be called again, waiting for the
    // socket in between; each wait is bounded by the idle timeout.
    template <class Call>
    auto Retry(Call call)
    {
        const FtpClock::time_point deadline = FtpClock::now() + (waiter.StopSeen() ? timeouts.cleanup : timeouts.idle);
        for (;;) {
            auto result = call();
            if constexpr (std::is_pointer_v<decltype(result)>) {
                if (result || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN) return result;
            } else {
                if (result != LIBSSH2_ERROR_EAGAIN) return result;
            }
            WaitForSocket(deadline);
        }
    }

    // A negative result of an SFTP call: the server's refusal (its words kept), or a broken
    // connection, which raises.
    void CheckSftp(long long result)
    {
        if (result >= 0) return;
        if (result != LIBSSH2_ERROR_SFTP_PROTOCOL) FailConnection();
    }

    // Whether a refused write of bytes met a full disk. OpenSSH answers one with a bare
    // "Failure", as it does many other faults; the free space it tells (statvfs@openssh.com)
    // shows whether the rest could have fitted. A server that tells nothing is not judged.
    bool NoRoomFor(LIBSSH2_SFTP_HANDLE* handle, std::size_t bytes)
    {
        const unsigned long status = libssh2_sftp_last_error(sftp);
        if (status == LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM || status == LIBSSH2_FX_QUOTA_EXCEEDED) return true;
        if (status != LIBSSH2_FX_FAILURE) return false;
        LIBSSH2_SFTP_STATVFS space{};
        const int rc = Retry([&] { return libssh2_sftp_fstatvfs(handle, &space); });
        CheckSftp(rc);
        return rc == 0 && space.f_bavail * space.f_frsize < bytes;
    }

    void Resolve(const SshTarget& target);
    void VerifyHostKey(const SshTarget& target, const SshHostKeyPolicy& policy);
    void Authenticate(const SshTarget& target);
};

void SftpSession::Impl::Resolve(const SshTarget& target)
{
    addrinfo hints{};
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
            socket = FtpSocket::Connect(address, FtpClock::now() + timeouts.connect, waiter);
            endpoint = address.EndpointText();
            return;
        } catch (const FtpSocketError& error) {
            if (error.Abandoned()) throw CInternetException::Abandoned();
            lastError = error.what();
        }
    }
    throw CInternetException(lastError.empty() ? ftp_text::NoAddress(target.host) : lastError, false);
}

void SftpSession::Impl::VerifyHostKey(const SshTarget& target, const SshHostKeyPolicy& policy)
{
    std::size_t length = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session, &length, &keyType);
    if (!key) FailConnection();
    const std::string blob(key, length);
    const KeyKind kind = KindOf(keyType);
    SshHostKey shown{target.port == 22 ? target.host : "[" + target.host + "]:" + std::to_string(target.port),
                     kind.type, FingerprintOf(blob)};

    LIBSSH2_KNOWNHOSTS* known = libssh2_knownhost_init(session);
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> knownOwner(known, libssh2_knownhost_free);
    // A file that is missing, or holds a line the library cannot read, gives what it could.
    for (const std::string& file : {policy.userKnownHosts, policy.ownKnownHosts})
        if (!file.empty()) libssh2_knownhost_readfile(known, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    const int typeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kind.knownHostBit;
    libssh2_knownhost* entry = nullptr;
    // By the name exactly as the files write it ("[host]:port" off port 22), as ssh matches: a
    // key known for the host's port 22 tells nothing of another port's server.
    const int check = libssh2_knownhost_check(known, shown.host.c_str(), key, length, typeMask, &entry);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return;
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
        const std::string knownFingerprint = entry && entry->key ? FingerprintOf(DecodeBase64(entry->key)) : "?";
        throw CInternetException::Refused(ssh_text::HostKeyChanged(shown, knownFingerprint));
    }
    if (!policy.askTrust)
        throw CInternetException::Refused(ssh_text::HostKeyUnknown(shown));
    if (!policy.askTrust(shown))
        throw CInternetException(std::string(), false);  // the user said no: no further box

    LIBSSH2_KNOWNHOSTS* own = libssh2_knownhost_init(session);
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)> ownOwner(own, libssh2_knownhost_free);
    libssh2_knownhost_readfile(own, policy.ownKnownHosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(policy.ownKnownHosts).parent_path(), ignored);
    if (libssh2_knownhost_addc(own, shown.host.c_str(), nullptr, key, length, nullptr, 0, typeMask, nullptr) != 0 ||
        libssh2_knownhost_writefile(own, policy.ownKnownHosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        throw CInternetException::Refused(ssh_text::HostKeyNotRecorded(policy.ownKnownHosts));
}

namespace {
void AnswerWithPassword(const char*, int, const char*, int, int promptCount, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                        LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    const std::string& password = *static_cast<const std::string*>(*abstract);
    for (int i = 0; i < promptCount; ++i) {
        responses[i].text = static_cast<char*>(std::malloc(password.size() + 1));
        std::memcpy(responses[i].text, password.c_str(), password.size() + 1);
        responses[i].length = static_cast<unsigned int>(password.size());
    }
}
}  // namespace

void SftpSession::Impl::Authenticate(const SshTarget& target)
{
    const std::string& user = target.user;
    const auto userLength = static_cast<unsigned int>(user.size());
    const char* offered = Retry([&] { return libssh2_userauth_list(session, user.c_str(), userLength); });
    if (libssh2_userauth_authenticated(session)) return;
    if (!offered) FailConnection();
    const std::string methods = offered;
    const auto offers = [&methods](const char* method) { return methods.find(method) != std::string::npos; };

    if (offers("publickey")) {
        if (LIBSSH2_AGENT* agent = libssh2_agent_init(session)) {
            if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
                libssh2_agent_publickey* identity = nullptr;
                while (!libssh2_userauth_authenticated(session) &&
                       libssh2_agent_get_identity(agent, &identity, identity) == 0) {
                    const int rc = Retry([&] { return libssh2_agent_userauth(agent, user.c_str(), identity); });
                    if (rc != 0 && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED &&
                        rc != LIBSSH2_ERROR_AGENT_PROTOCOL)
                        break;
                }
                libssh2_agent_disconnect(agent);
            }
            libssh2_agent_free(agent);
            if (libssh2_userauth_authenticated(session)) return;
        }
        for (const std::string& privateKey : target.identityFiles) {
            std::error_code missing;
            if (!std::filesystem::is_regular_file(privateKey, missing)) continue;
            const std::string publicKey = privateKey + ".pub";
            const bool hasPublic = std::filesystem::is_regular_file(publicKey, missing);
            const int rc = Retry([&] {
                return libssh2_userauth_publickey_fromfile_ex(session, user.c_str(), userLength,
                                                              hasPublic ? publicKey.c_str() : nullptr,
                                                              privateKey.c_str(), password.c_str());
            });
            if (rc == 0) return;
        }
    }
    if (offers("password") && !password.empty()) {
        const int rc = Retry([&] {
            return libssh2_userauth_password_ex(session, user.c_str(), userLength, password.c_str(),
                                                static_cast<unsigned int>(password.size()), nullptr);
        });
        if (rc == 0) return;
    }
    if (offers("keyboard-interactive") && !password.empty()) {
        *libssh2_session_abstract(session) = &password;
        const int rc = Retry([&] {
            return libssh2_userauth_keyboard_interactive_ex(session, user.c_str(), userLength, AnswerWithPassword);
        });
        if (rc == 0) return;
    }
    throw CInternetException::Refused(ssh_text::LoginRefused(user, endpoint, methods));
}

std::unique_ptr<SftpSession> SftpSession::Connect(const SshTarget& target, const std::string& password,
                                                  const FtpTimeouts& timeouts, FtpWaitHook waitHook,
                                                  const SshHostKeyPolicy& policy)
{
    InitialiseLibraryOnce();
    auto impl = std::make_unique<Impl>(timeouts, std::move(waitHook));
    impl->waiter.NoteEarlierStop();
    impl->password = password;
    impl->endpoint = target.host + ":" + std::to_string(target.port);
    impl->Resolve(target);
    impl->session = libssh2_session_init();
    if (!impl->session) throw CInternetException(ssh_text::ConnectionFailed("", impl->endpoint), false);
    libssh2_session_set_blocking(impl->session, 0);
    if (impl->Retry([&] { return libssh2_session_handshake(impl->session, impl->socket.Descriptor()); }) != 0)
        impl->FailConnection();
    impl->VerifyHostKey(target, policy);
    impl->Authenticate(target);
    impl->sftp = impl->Retry([&] { return libssh2_sftp_init(impl->session); });
    if (!impl->sftp) impl->FailConnection();
    return std::unique_ptr<SftpSession>(new SftpSession(std::move(impl)));
}

SftpSession::SftpSession(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl)) {}

SftpSession::~SftpSession() = default;

bool SftpSession::Refused(const char* what)
{
    m_strLastRefusal = std::string(what) + ": " + SftpErrorText(libssh2_sftp_last_error(m_pImpl->sftp));
    return false;
}

void SftpSession::Close()
{
    if (!m_pImpl || !m_pImpl->session) return;
    try {
        FtpWaiter::CleanUp cleanUp(m_pImpl->waiter);
        if (m_pImpl->sftp) {
            m_pImpl->Retry([&] { return libssh2_sftp_shutdown(m_pImpl->sftp); });
            m_pImpl->sftp = nullptr;
        }
        m_pImpl->Retry([&] { return libssh2_session_disconnect(m_pImpl->session, "bye"); });
    } catch (const CInternetException&) {
        // A server that does not take the goodbye is left all the same.
    }
    libssh2_session_free(m_pImpl->session);
    m_pImpl->session = nullptr;
    m_pImpl->socket.Close();
}

std::optional<std::string> SftpSession::RealPath(const std::string& path)
{
    std::string target(4096, '\0');
    const int rc = m_pImpl->Retry([&] {
        return libssh2_sftp_symlink_ex(m_pImpl->sftp, path.data(), static_cast<unsigned int>(path.size()), target.data(),
                                       static_cast<unsigned int>(target.size()), LIBSSH2_SFTP_REALPATH);
    });
    m_pImpl->CheckSftp(rc);
    if (rc < 0) return Refused(path.c_str()), std::nullopt;
    target.resize(rc);
    return target;
}

namespace {
std::optional<LIBSSH2_SFTP_ATTRIBUTES> StatOf(SftpSession::Impl& impl, const std::string& path)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = impl.Retry([&] {
        return libssh2_sftp_stat_ex(impl.sftp, path.data(), static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                    &attributes);
    });
    impl.CheckSftp(rc);
    if (rc < 0) return std::nullopt;
    return attributes;
}
}  // namespace

bool SftpSession::IsDirectory(const std::string& path)
{
    const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = StatOf(*m_pImpl, path);
    if (!attributes) return Refused(path.c_str());
    return (attributes->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(attributes->permissions);
}

std::optional<std::uint64_t> SftpSession::FileSize(const std::string& path)
{
    const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = StatOf(*m_pImpl, path);
    if (!attributes || !(attributes->flags & LIBSSH2_SFTP_ATTR_SIZE)) return std::nullopt;
    return attributes->filesize;
}

std::optional<std::int64_t> SftpSession::ModificationTime(const std::string& path)
{
    const std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes = StatOf(*m_pImpl, path);
    if (!attributes || !(attributes->flags & LIBSSH2_SFTP_ATTR_ACMODTIME)) return std::nullopt;
    return static_cast<std::int64_t>(attributes->mtime);
}

std::vector<SftpEntry> SftpSession::ReadDirectory(const std::string& path)
{
    Impl& impl = *m_pImpl;
    LIBSSH2_SFTP_HANDLE* handle = impl.Retry([&] {
        return libssh2_sftp_open_ex(impl.sftp, path.data(), static_cast<unsigned int>(path.size()), 0, 0,
                                    LIBSSH2_SFTP_OPENDIR);
    });
    if (!handle) {
        impl.CheckSftp(libssh2_session_last_errno(impl.session));
        Refused(path.c_str());
        throw CInternetException(m_strLastRefusal, true);
    }
    std::vector<SftpEntry> entries;
    std::string name(4096, '\0');
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int rc = impl.Retry([&] {
            return libssh2_sftp_readdir_ex(handle, name.data(), name.size(), nullptr, 0, &attributes);
        });
        if (rc == 0) break;
        if (rc < 0) {
            impl.Retry([&] { return libssh2_sftp_close_handle(handle); });
            impl.CheckSftp(rc);
            Refused(path.c_str());
            throw CInternetException(m_strLastRefusal, true);
        }
        SftpEntry entry;
        entry.name.assign(name.data(), rc);
        if (entry.name == "." || entry.name == "..") continue;
        if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
            entry.isDirectory = LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
            entry.isLink = LIBSSH2_SFTP_S_ISLNK(attributes.permissions);
        }
        if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) entry.size = attributes.filesize;
        if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) entry.modified = static_cast<std::int64_t>(attributes.mtime);
        entries.push_back(std::move(entry));
    }
    impl.CheckSftp(impl.Retry([&] { return libssh2_sftp_close_handle(handle); }));
    return entries;
}

bool SftpSession::MakeDirectory(const std::string& path)
{
    const int rc = m_pImpl->Retry([&] {
        return libssh2_sftp_mkdir_ex(m_pImpl->sftp, path.data(), static_cast<unsigned int>(path.size()), 0755);
    });
    m_pImpl->CheckSftp(rc);
    return rc == 0 || Refused(path.c_str());
}

bool SftpSession::RemoveDirectory(const std::string& path)
{
    const int rc = m_pImpl->Retry([&] {
        return libssh2_sftp_rmdir_ex(m_pImpl->sftp, path.data(), static_cast<unsigned int>(path.size()));
    });
    m_pImpl->CheckSftp(rc);
    return rc == 0 || Refused(path.c_str());
}

bool SftpSession::Remove(const std::string& path)
{
    const int rc = m_pImpl->Retry([&] {
        return libssh2_sftp_unlink_ex(m_pImpl->sftp, path.data(), static_cast<unsigned int>(path.size()));
    });
    m_pImpl->CheckSftp(rc);
    return rc == 0 || Refused(path.c_str());
}

bool SftpSession::Rename(const std::string& from, const std::string& to, bool* pNewNameRefused)
{
    if (pNewNameRefused) *pNewNameRefused = false;
    const int rc = m_pImpl->Retry([&] {
        return libssh2_sftp_rename_ex(m_pImpl->sftp, from.data(), static_cast<unsigned int>(from.size()), to.data(),
                                      static_cast<unsigned int>(to.size()),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
    });
    m_pImpl->CheckSftp(rc);
    if (rc == 0) return true;
    Refused(to.c_str());
    if (pNewNameRefused) {
        const std::string refusal = m_strLastRefusal;
        *pNewNameRefused = StatOf(*m_pImpl, from).has_value();
        m_strLastRefusal = refusal;
    }
    return false;
}

bool SftpSession::SetModificationTime(const std::string& path, std::int64_t utc)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    attributes.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    attributes.atime = attributes.mtime = static_cast<unsigned long>(std::max<std::int64_t>(utc, 0));
    const int rc = m_pImpl->Retry([&] {
        return libssh2_sftp_stat_ex(m_pImpl->sftp, path.data(), static_cast<unsigned int>(path.size()),
                                    LIBSSH2_SFTP_SETSTAT, &attributes);
    });
    m_pImpl->CheckSftp(rc);
    return rc == 0 || Refused(path.c_str());
}

struct SftpFile::Handle {
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
};

std::unique_ptr<SftpFile> SftpSession::Open(const std::string& path, bool write, std::uint64_t offset)
{
    Impl& impl = *m_pImpl;
    const unsigned long flags = write ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (offset == 0 ? LIBSSH2_FXF_TRUNC : 0)
                                      : LIBSSH2_FXF_READ;
    LIBSSH2_SFTP_HANDLE* handle = impl.Retry([&] {
        return libssh2_sftp_open_ex(impl.sftp, path.data(), static_cast<unsigned int>(path.size()), flags, 0644,
                                    LIBSSH2_SFTP_OPENFILE);
    });
    if (!handle) {
        impl.CheckSftp(libssh2_session_last_errno(impl.session));
        Refused(path.c_str());
        throw CInternetException(m_strLastRefusal, true);
    }
    if (offset > 0) libssh2_sftp_seek64(handle, offset);
    auto owned = std::make_unique<SftpFile::Handle>();
    owned->handle = handle;
    return std::unique_ptr<SftpFile>(new SftpFile(*this, std::move(owned), write));
}

SftpFile::SftpFile(SftpSession& session, std::unique_ptr<Handle> handle, bool writing)
    : m_session(session), m_pHandle(std::move(handle)), m_bWriting(writing)
{
    if (m_bWriting) m_pending.reserve(kPipelineBytes);
}

SftpFile::~SftpFile()
{
    if (!m_pHandle || !m_session.m_pImpl->session) return;
    try {
        FtpWaiter::CleanUp cleanUp(m_session.m_pImpl->waiter);
        m_session.m_pImpl->Retry([&] { return libssh2_sftp_close_handle(m_pHandle->handle); });
    } catch (const CInternetException&) {
        // The connection is gone; so is the handle.
    }
}

std::size_t SftpFile::Read(void* buffer, std::size_t count)
{
    // The library keeps as many read requests in flight as the buffer it is given holds: a
    // transfer that asks for a few KiB at a time is served from a buffer of kPipelineBytes.
    if (m_nReadStart == m_nReadEnd) {
        SftpSession::Impl& impl = *m_session.m_pImpl;
        if (!m_pReadBuffer) m_pReadBuffer = std::make_unique<char[]>(kPipelineBytes);
        const ssize_t rc =
            impl.Retry([&] { return libssh2_sftp_read(m_pHandle->handle, m_pReadBuffer.get(), kPipelineBytes); });
        impl.CheckSftp(rc);
        if (rc < 0) {
            m_session.Refused("read");
            throw CInternetException(m_session.LastRefusal(), true);
        }
        m_nReadStart = 0;
        m_nReadEnd = static_cast<std::size_t>(rc);
        if (rc == 0) return 0;
    }
    const std::size_t given = std::min(count, m_nReadEnd - m_nReadStart);
    std::memcpy(buffer, m_pReadBuffer.get() + m_nReadStart, given);
    m_nReadStart += given;
    return given;
}

void SftpFile::Write(const void* buffer, std::size_t count)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        const std::size_t taken = std::min(count, kPipelineBytes - m_pending.size());
        m_pending.insert(m_pending.end(), bytes, bytes + taken);
        bytes += taken;
        count -= taken;
        if (m_pending.size() == kPipelineBytes) Flush();
    }
}

void SftpFile::Flush()
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    std::size_t sent = 0;
    while (sent < m_pending.size()) {
        const ssize_t rc = impl.Retry([&] {
            return libssh2_sftp_write(m_pHandle->handle, m_pending.data() + sent, m_pending.size() - sent);
        });
        impl.CheckSftp(rc);
        if (rc < 0) {
            m_session.Refused("write");
            if (impl.NoRoomFor(m_pHandle->handle, m_pending.size() - sent))
                throw CInternetException::OutOfSpace(m_session.LastRefusal());
            throw CInternetException(m_session.LastRefusal(), true);
        }
        sent += static_cast<std::size_t>(rc);
    }
    m_pending.clear();
}

void SftpFile::Close()
{
    if (!m_pHandle) return;
    if (m_bWriting) Flush();
    SftpSession::Impl& impl = *m_session.m_pImpl;
    const std::unique_ptr<Handle> handle = std::move(m_pHandle);
    const int rc = impl.Retry([&] { return libssh2_sftp_close_handle(handle->handle); });
    impl.CheckSftp(rc);
    if (rc < 0) {
        m_session.Refused("close");
        throw CInternetException(m_session.LastRefusal(), true);
    }
}
