#pragma once

#include <sys/types.h>

#include <string>

#include "support/TempDir.h"

// How the test's server lets a login in besides the authorized key.
enum class SshLogin {
    KeyOnly,
    Password,             // PasswordAuthentication yes, no PAM
    KeyboardInteractive,  // keyboard-interactive through PAM (pam_unix), no password method
};

// A real OpenSSH server on 127.0.0.1 for one test (/usr/sbin/sshd -D -e on a free port, its
// SFTP subsystem internal-sftp, no PAM unless asked), with a host key made in its folder and one
// authorized client key, logging in as the user running the test. The client's side lives in
// a home folder of its own: the constructor points $HOME there (its ~/.ssh holds the client
// key as id_ed25519 and nothing else), $XDG_CONFIG_HOME at a folder beside it, and unsets
// SSH_AUTH_SOCK, so no agent, key or known host of the machine takes part. Paths on the
// server are this machine's own (no chroot): Root() is an absolute folder there.
class SshServerFixture {
public:
    // Empty when sshd can run here, else why not (for GTEST_SKIP).
    static std::string Unavailable();

    // Empty when a KeyboardInteractive server can run here, else why not: it needs root to
    // write a PAM service of its own in /etc/pam.d.
    static std::string KeyboardInteractiveUnavailable();

    // sftpOptions: internal-sftp's own ("-P remove" refuses the requests named).
    explicit SshServerFixture(SshLogin login = SshLogin::KeyOnly, std::string sftpOptions = {});
    ~SshServerFixture();
    SshServerFixture(const SshServerFixture&) = delete;
    SshServerFixture& operator=(const SshServerFixture&) = delete;

    std::string Address() const;  // "sftp://127.0.0.1:port"
    int Port() const { return m_nPort; }
    std::string User() const;
    const std::string& Root() const { return m_strRoot; }
    std::string ServerPath(const std::string& relative) const { return m_strRoot + "/" + relative; }
    // "SHA256:..." of the host key, by ssh-keygen -l.
    std::string HostKeyFingerprint() const;
    // Restarts the server on the same port with a new host key.
    void ReplaceHostKey();
    // Adds the host key to the user's ~/.ssh/known_hosts, hashed (ssh-keygen -H) or plain.
    void TrustInUserKnownHosts(bool hashed) const;
    std::string Home() const { return m_home.Path(); }
    std::string ConfigHome() const { return m_configHome.Path(); }
    std::string ServerLog() const;

private:
    void Start();
    void Stop();

    TempDir m_base;        // host key, configuration, authorized key, log, Root()
    TempDir m_home;        // the client's $HOME
    TempDir m_configHome;  // the client's $XDG_CONFIG_HOME
    std::string m_strRoot;
    int m_nPort = 0;
    pid_t m_pid = -1;
    SshLogin m_login;
    // KeyboardInteractive: sshd names its PAM service after the name it runs under, so it
    // runs through a link of that name to a service file of this server's own.
    std::string m_strPamService;
    std::string m_strSftpOptions;
};

// A local account with a password, made for one test and removed after it (root only; see
// Unavailable). Its name holds the test process's id, so tests running beside it do not meet.
class ThrowawayAccount {
public:
    static std::string Unavailable();  // empty as root with useradd, else why not
    ThrowawayAccount();
    ~ThrowawayAccount();
    ThrowawayAccount(const ThrowawayAccount&) = delete;
    ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;
    const std::string& Name() const { return m_strName; }
    const std::string& Password() const { return m_strPassword; }

private:
    std::string m_strName;
    std::string m_strPassword = "Sftp-pass 1";
};

// An ssh-agent of the test's own holding one key; SSH_AUTH_SOCK points at it while it lives.
class TestAgent {
public:
    explicit TestAgent(const std::string& privateKey);
    ~TestAgent();
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;

private:
    TempDir m_folder;
    pid_t m_pid = -1;
};
