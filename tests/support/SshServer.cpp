/*
 * Runs real OpenSSH programs for SFTP tests: a server, a login account and a key agent, each
 * undone by its destructor. The server's constructor makes the keys and the client's home, picks a
 * port and calls Start, which writes the configuration, spawns sshd and waits until it answers.
 * These classes work through the process's environment, which spawned programs inherit. The
 * server's constructor unsets SSH_AUTH_SOCK, so a TestAgent has to be made after it.
 */
#include "support/SshServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/LoopbackPort.h"
#include "support/ServerProcess.h"

namespace {
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

// Returns standard output only; callers add 2>&1 where the error text should reach the exception.
std::string Run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + output);
    }
    return output;
}

void MakeKey(const std::string& path)
{
    // ssh-keygen asks before it overwrites a key, and nobody is there to answer. Removing a file
    // that does not exist is no error.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
    Run(std::string(kKeygen) + " -q -t ed25519 -N '' -f '" + path + "' 2>&1");
}

// An SSH server answers with its banner at once.
bool SaysSsh(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ssh = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char buffer[8] = {};
        pollfd entry{fd, POLLIN, 0};
        // Waits up to two seconds for the first bytes, then for all seven. The buffer's eighth
        // byte stays zero and ends the string.
        ssh = poll(&entry, 1, 2000) > 0 && recv(fd, buffer, 7, MSG_WAITALL) == 7 && std::string(buffer) == "SSH-2.0";
    }
    close(fd);
    return ssh;
}
}  // namespace

std::string SshServerFixture::Unavailable()
{
    if (access(kSshd, X_OK) != 0) return "no /usr/sbin/sshd (scripts/setup.sh --test installs openssh-server)";
    if (access(kKeygen, X_OK) != 0) return "no ssh-keygen (openssh-client)";
    return {};
}

std::string SshServerFixture::KeyboardInteractiveUnavailable()
{
    if (geteuid() != 0) return "needs root to write a PAM service in /etc/pam.d";
    if (access("/etc/pam.d", W_OK) != 0) return "no writable /etc/pam.d";
    return {};
}

SshServerFixture::SshServerFixture(SshLogin login, std::string sftpOptions)
    : m_strRoot(m_base / "root"), m_login(login), m_strSftpOptions(std::move(sftpOptions))
{
    if (m_login == SshLogin::KeyboardInteractive) {
        static int made = 0;
        // The process id separates tests running side by side, the counter separates servers
        // within one test process.
        m_strPamService = "marovinde-test-sshd-" + std::to_string(getpid()) + "-" + std::to_string(++made);
        // nodelay: a wrong password is answered at once, not after pam_unix's pause.
        WriteFile("/etc/pam.d/" + m_strPamService,
                  "auth required pam_unix.so nodelay\naccount required pam_unix.so\n"
                  "session required pam_permit.so\npassword required pam_deny.so\n");
        std::filesystem::create_symlink(kSshd, m_base / m_strPamService);
    }
    std::filesystem::create_directories(m_strRoot);
    MakeKey(m_base / "host_key");
    std::filesystem::create_directories(m_home / ".ssh");
    MakeKey(m_home / ".ssh/id_ed25519");
    std::filesystem::copy_file(m_home / ".ssh/id_ed25519.pub", m_base / "authorized_keys");
    setenv("HOME", m_home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", m_configHome.Path().c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    // sshd run as root wants its privilege separation folder.
    if (geteuid() == 0) mkdir("/run/sshd", 0755);
    // A port taken by another test between the pick and sshd's bind is picked again.
    for (int attempt = 1;; ++attempt) {
        m_nPort = FreeLoopbackPort();
        try {
            Start();
            return;
        } catch (const std::runtime_error&) {
            // Any failed start counts, not just a taken port, so a configuration sshd refuses is
            // also tried five times before its error gets out.
            if (attempt == 5) throw;
        }
    }
}

SshServerFixture::~SshServerFixture()
{
    Stop();
    if (!m_strPamService.empty()) std::filesystem::remove("/etc/pam.d/" + m_strPamService);
}

void SshServerFixture::Start()
{
    const std::string config = m_base / "sshd_config";
    // Root may log in by key only, so a password login in a test run as root needs another
    // account, such as a ThrowawayAccount. StrictModes is off so that sshd does not refuse the key
    // file over the owner or mode of its folders.
    WriteFile(config, "Port " + std::to_string(m_nPort) + "\nListenAddress 127.0.0.1\n" +
                          "HostKey " + (m_base / "host_key") + "\nPidFile none\n" +
                          "AuthorizedKeysFile " + (m_base / "authorized_keys") + "\n" +
                          (m_login == SshLogin::Password ? "PasswordAuthentication yes\n" : "PasswordAuthentication no\n") +
                          (m_login == SshLogin::KeyboardInteractive ? "KbdInteractiveAuthentication yes\nUsePAM yes\n"
                                                                    : "KbdInteractiveAuthentication no\nUsePAM no\n") +
                          "PermitRootLogin prohibit-password\nStrictModes no\n" +
                          "Subsystem sftp internal-sftp " + m_strSftpOptions + "\nLogLevel VERBOSE\n");
    const std::string program = m_strPamService.empty() ? std::string(kSshd) : m_base / m_strPamService;
    // -D keeps sshd in the foreground, so m_pid is the server itself, and -e sends its log to
    // stderr, which Spawn writes to server.log. Spawn empties that file first, so a "listening"
    // line from an earlier start on the same port cannot be taken for this one's.
    m_pid = Spawn({program, "-D", "-e", "-f", config}, -1, m_base / "server.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Its own log must say it listens: a port found free can be taken meanwhile by another
    // test's server, which would answer in its place.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Exited(m_pid)) break;
        if (ServerLog().find("Server listening on 127.0.0.1 port " + std::to_string(m_nPort)) != std::string::npos &&
            SaysSsh(m_nPort) && !Exited(m_pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    throw std::runtime_error("sshd does not accept connections: " + ServerLog());
}

// Does nothing when no server runs, so it may be called twice. The wait reaps the server and
// ensures it has let go of the port before ReplaceHostKey starts the next one there.
void SshServerFixture::Stop()
{
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// The port stays the same, so a client meets a changed key at an address it knows. A failed start
// is not retried on another port here.
void SshServerFixture::ReplaceHostKey()
{
    Stop();
    MakeKey(m_base / "host_key");
    Start();
}

std::string SshServerFixture::Address() const { return "sftp://127.0.0.1:" + std::to_string(m_nPort); }

std::string SshServerFixture::User() const
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : "";
}

std::string SshServerFixture::HostKeyFingerprint() const
{
    // "256 SHA256:abc... comment (ED25519)"
    const std::string line = Run(std::string(kKeygen) + " -l -E sha256 -f '" + (m_base / "host_key.pub") + "'");
    const std::size_t start = line.find("SHA256:");
    // With "256 SHA256:abc me (ED25519)" start is 4 and the next space is at 14, which leaves the
    // ten characters "SHA256:abc".
    return line.substr(start, line.find(' ', start) - start);
}

void SshServerFixture::TrustInUserKnownHosts(bool hashed) const
{
    const std::string publicKey = ReadFile(m_base / "host_key.pub");
    const std::string knownHosts = m_home / ".ssh/known_hosts";
    // Cutting at the last space drops the key's comment and newline: "ssh-ed25519 AAAA me@host"
    // leaves the type and the key. known_hosts wants the bracketed host form for a port other than
    // 22.
    WriteFile(knownHosts, "[127.0.0.1]:" + std::to_string(m_nPort) + " " + publicKey.substr(0, publicKey.rfind(' ')) + "\n");
    if (hashed) Run(std::string(kKeygen) + " -H -f '" + knownHosts + "' 2>&1");
}

std::string SshServerFixture::ServerLog() const { return PathExists(m_base / "server.log") ? ReadFile(m_base / "server.log") : ""; }

std::string ThrowawayAccount::Unavailable()
{
    if (geteuid() != 0) return "needs root to make an account";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0) return "no useradd or chpasswd";
    return {};
}

ThrowawayAccount::ThrowawayAccount() : m_strName("mvsftp" + std::to_string(getpid()))
{
    // No home folder is made, so userdel has none to leave behind.
    Run("/usr/sbin/useradd -M -d /nonexistent -s /bin/sh " + m_strName + " 2>&1");
    Run("echo '" + m_strName + ":" + m_strPassword + "' | /usr/sbin/chpasswd 2>&1");
}

// Not through Run, which throws on failure; a destructor must not.
ThrowawayAccount::~ThrowawayAccount() { std::system(("/usr/sbin/userdel " + m_strName + " 2>/dev/null").c_str()); }

TestAgent::TestAgent(const std::string& privateKey)
{
    const std::string socketPath = m_folder / "agent.sock";
    m_pid = Spawn({"/usr/bin/ssh-agent", "-D", "-a", socketPath}, -1, m_folder / "agent.log");
    // Waits up to two seconds for the agent's socket. If it never appears, ssh-add fails and Run
    // throws.
    for (int i = 0; i < 200 && !PathExists(socketPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Has to come before ssh-add, which finds the agent through this variable.
    setenv("SSH_AUTH_SOCK", socketPath.c_str(), 1);
    Run("/usr/bin/ssh-add -q '" + privateKey + "' 2>&1");
}

TestAgent::~TestAgent()
{
    unsetenv("SSH_AUTH_SOCK");
    if (m_pid > 0) {
        kill(-m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}
