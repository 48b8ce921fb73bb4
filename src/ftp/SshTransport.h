#pragma once

#include <libssh2.h>

#include <string>
#include <type_traits>

#include "ftp/FtpSocket.h"
#include "ftp/FtpTimeouts.h"
#include "ftp/FtpWait.h"
#include "ftp/SftpSession.h"

// The SSH connection under an SFTP session: the socket, the library's session (transport,
// host key, login), and every wait on them. Known only to the SFTP files of this folder.
class SshTransport {
public:
    SshTransport(const FtpTimeouts& timeouts, FtpWaitHook hook);
    ~SshTransport();
    SshTransport(const SshTransport&) = delete;
    SshTransport& operator=(const SshTransport&) = delete;

    // Connects, agrees the ciphers, checks the host key and logs in (the agent's keys, then
    // target's identity files with the password as their passphrase, then the password, then
    // keyboard-interactive). Raises CInternetException.
    void Open(const SshTarget& target, const std::string& password, const SshHostKeyPolicy& policy);
    // Says goodbye, within the clean-up bound, and closes the socket.
    void Close();
    bool IsOpen() const { return m_pSession != nullptr; }

    LIBSSH2_SESSION* Session() const { return m_pSession; }
    FtpWaiter& Waiter() { return m_waiter; }
    const std::string& Endpoint() const { return m_strEndpoint; }

    // How long a wait may go without the server moving anything: the idle timeout, or the
    // clean-up bound once a stop has been seen.
    FtpClock::time_point NextDeadline() const;
    // Waits until the socket can move what the library last asked to; raises on the
    // deadline and on a stop.
    void WaitForSocket(FtpClock::time_point deadline);
    // The library sends one packet at a time: whoever (a channel) left one half sent must
    // finish it before anyone else sends, or the library refuses the other.
    bool MaySend(const void* who) const { return m_pHalfSent == nullptr || m_pHalfSent == who; }
    void NoteHalfSent(const void* who, bool halfSent)
    {
        if (halfSent)
            m_pHalfSent = who;
        else if (m_pHalfSent == who)
            m_pHalfSent = nullptr;
    }
    // The connection is broken: the library's words, or detail where given.
    [[noreturn]] void Fail(const std::string& detail = {});

    // Runs a call of the library until it no longer asks to be called again, waiting for the
    // socket in between, within one NextDeadline.
    template <class Call>
    auto Retry(Call call)
    {
        const FtpClock::time_point deadline = NextDeadline();
        for (;;) {
            auto result = call();
            if constexpr (std::is_pointer_v<decltype(result)>) {
                if (result || libssh2_session_last_errno(m_pSession) != LIBSSH2_ERROR_EAGAIN) return result;
            } else {
                if (result != LIBSSH2_ERROR_EAGAIN) return result;
            }
            WaitForSocket(deadline);
        }
    }

private:
    // Frees the library's session whatever it was in the middle of, with every channel left.
    void FreeSession();
    void Resolve(const SshTarget& target);
    void VerifyHostKey(const SshTarget& target, const SshHostKeyPolicy& policy);
    void Authenticate(const SshTarget& target);

    FtpTimeouts m_timeouts;
    FtpWaiter m_waiter;
    FtpSocket m_socket;
    std::string m_strEndpoint;
    std::string m_strPassword;  // answers keyboard-interactive prompts
    LIBSSH2_SESSION* m_pSession = nullptr;
    const void* m_pHalfSent = nullptr;
};
