#include "support/FtpServer.h"
#include "support/LoopbackPort.h"
#include "support/ServerProcess.h"
#include "support/TestCertificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kPureFtpd = "/opt/marovinde-test/pure-ftpd/usr/sbin/pure-ftpd";
constexpr const char* kPurePw = "/opt/marovinde-test/pure-ftpd/usr/bin/pure-pw";
constexpr const char* kProFtpd = "/opt/marovinde-test/proftpd/usr/sbin/proftpd";
constexpr const char* kProFtpdModules = "/opt/marovinde-test/proftpd/usr/lib/proftpd";
constexpr const char* kProFtpdTls = "/opt/marovinde-test/proftpd/usr/lib/proftpd/mod_tls.so";
// "secret" in SHA-512 crypt form: pure-pw's own hash takes seconds to check at every login.
constexpr const char* kSecretHash =
    "$6$marovind$Kgb8VEGcVi1sPDIwEsHX0CSHNgPkEjYkT88uATzH3Ticd9.rqbiDFDtWOS1byByIGIuQZwQdt96s062S40bUp.";
// Holds for each wait by itself: pyftpdlib may use it once for the port line and again for the
// greeting, and the other servers once for each attempt.
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::string MakeTempFolder()
{
    // mkdtemp overwrites the X's in this buffer, so afterwards pattern holds the real name.
    std::string pattern = (fs::temp_directory_path() / "marovinde-ftp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder for the FTP server");
    // mkdtemp creates the folder for its owner alone; a server process running as the ftp user
    // must be able to pass through it.
    chmod(pattern.c_str(), 0755);
    return pattern;
}

// True when an FTP server greets on port, with a first line that holds token when one is
// given. Being accepted is not enough: a port picked as free can be taken meanwhile by another
// test's data connection listener, which accepts and says nothing, or by another test's
// server, while the server that was meant to listen there has failed to start.
// A server with implicit TLS greets only inside TLS: connecting is all it shows.
bool Greets(int port, const std::string& token, bool implicitTls)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool greeted = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        if (implicitTls) {
            close(fd);
            return true;
        }
        std::string line;
        char buffer[256];
        pollfd entry{fd, POLLIN, 0};
        // The line may arrive in pieces, so they are gathered up to the first newline; 2 seconds
        // of silence end the wait.
        while (line.find('\n') == std::string::npos && poll(&entry, 1, 2000) > 0) {
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(count));
        }
        // Without a newline, find gives npos and substr keeps all that came.
        line = line.substr(0, line.find('\n'));
        // 220 is FTP's reply for a ready service. An empty token is found in every string, so
        // without one the code alone decides.
        greeted = line.starts_with("220") && line.find(token) != std::string::npos;
    }
    close(fd);
    return greeted;
}

// A free port for a server that binds its own (vsftpd, pure-ftpd, proftpd), below the
// kernel's ephemeral range (32768 and up) and apart from the passive ranges, so the kernel
// never hands it to another test's socket between this check and the server's bind (with
// implicit TLS no banner tells the two apart). Were it taken from the ephemeral range, the
// probe that waits for the server's greeting could reach another test's data connection
// listener in its place, which takes the probe for its client's data connection and resets
// the client's own. Free as the servers bind: with SO_REUSEADDR, so the connections that
// ended on a port (TIME_WAIT) do not count as holding it.
int FreeFixedPort()
{
    // Seeded per process, so that test programs running side by side try different ports.
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = std::uniform_int_distribution<int>(20000, 29999)(random);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // On Linux two sockets with SO_REUSEADDR can both bind a port as long as neither listens,
        // so bind alone does not show that the port can be listened on.
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
        close(fd);
        if (free)
            return port;
    }
    throw std::runtime_error("no free port for the FTP server");
}

// A socket listening on a port of 127.0.0.1 the kernel picks, or -1.
int ListenOnLoopback()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 100) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

int PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// The socket is bound but never listens: the kernel refuses connections to the port, and the port
// stays taken for as long as the object lives. Port 0 in the zeroed address lets the kernel
// choose, and getsockname tells which port it chose.
RefusingLoopbackPort::RefusingLoopbackPort() : m_nSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_nSocket < 0 || bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot hold a loopback port");
    m_nPort = ntohs(address.sin_port);
}

RefusingLoopbackPort::~RefusingLoopbackPort()
{
    close(m_nSocket);
}

// The port is given back before the caller uses it, so something else may take it in between;
// StartPureFtpd tries again for that reason.
int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string FtpServerFixture::Unavailable(Kind kind, Tls tls)
{
    if (kind == Kind::Pyftpdlib) {
        if (access(kPython, X_OK) != 0)
            return "pyftpdlib tests need /usr/bin/python3";
        if (tls == Tls::Implicit)
            return "pyftpdlib speaks no implicit TLS";
        if (tls != Tls::None &&
            std::system((std::string(kPython) + " -c 'import OpenSSL' 2>/dev/null").c_str()) != 0)
            return "pyftpdlib's TLS needs python3-openssl";
        return {};
    }
    const char* name = kind == Kind::Vsftpd ? "vsftpd" : kind == Kind::PureFtpd ? "pure-ftpd" : "proftpd";
    if (geteuid() != 0)
        return std::string(name) + " tests run only as root";
    if (kind == Kind::ProFtpd && tls == Tls::Implicit)
        return "the proftpd fixture speaks no implicit TLS";
    if (kind == Kind::ProFtpd && tls != Tls::None && access(kProFtpdTls, R_OK) != 0)
        return "proftpd's TLS module is not installed (scripts/setup.sh --test)";
    if (access(kind == Kind::Vsftpd ? kVsftpd : kind == Kind::PureFtpd ? kPureFtpd : kProFtpd, X_OK) != 0)
        return std::string(name) + " is not installed (scripts/setup.sh --test)";
    if (getpwnam("ftp") == nullptr)
        return std::string(name) + " tests need the ftp user";
    return {};
}

FtpServerFixture::FtpServerFixture(Kind kind, int uploadBytesPerSecond, Names names, std::string vsftpdConfig)
    : m_kind(kind), m_nUploadBytesPerSecond(uploadBytesPerSecond), m_names(names),
      m_strVsftpdConfig(std::move(vsftpdConfig))
{
    // The checks come before the folder is made: a constructor that throws gets no destructor
    // call, so there must be nothing to clean up yet.
    const std::string why = Unavailable(kind);
    if (!why.empty())
        throw std::runtime_error(why);
    if (!m_strVsftpdConfig.empty() && kind != Kind::Vsftpd)
        throw std::invalid_argument("only vsftpd takes configuration lines");
    m_strBase = MakeTempFolder();
    Start();
}

FtpServerFixture::FtpServerFixture(Refuses refuses) : m_kind(Kind::Pyftpdlib), m_refuses(refuses)
{
    const std::string why = Unavailable(m_kind);
    if (!why.empty())
        throw std::runtime_error(why);
    m_strBase = MakeTempFolder();
    Start();
}

FtpServerFixture::FtpServerFixture(Kind kind, Times times) : m_kind(kind), m_times(times)
{
    const std::string why = Unavailable(kind);
    if (!why.empty())
        throw std::runtime_error(why);
    if (times == Times::TokyoLocalTime && kind != Kind::Vsftpd)
        throw std::runtime_error("only the vsftpd fixture gives Tokyo's local time");
    if ((times == Times::BerlinLocalTimeWithoutMlsd || times == Times::ClockTwoMinutesAhead) && kind != Kind::Pyftpdlib)
        throw std::runtime_error("only the pyftpdlib fixture runs in Berlin's time or with its clock ahead");
    m_strBase = MakeTempFolder();
    Start();
}

FtpServerFixture::FtpServerFixture(Limits limits) : m_kind(Kind::Pyftpdlib), m_limits(limits)
{
    const std::string why = Unavailable(m_kind);
    if (!why.empty())
        throw std::runtime_error(why);
    m_strBase = MakeTempFolder();
    Start();
}

FtpServerFixture::FtpServerFixture(Kind kind, Tls tls, const TestCertificate& certificate)
    : m_kind(kind), m_tls(tls)
{
    const std::string why = Unavailable(kind, tls);
    if (!why.empty())
        throw std::runtime_error(why);
    m_strBase = MakeTempFolder();
    // The files must be on disk before Start, which hands their paths to the server.
    WriteCertificate(certificate);
    Start();
}

void FtpServerFixture::Start()
{
    try {
        if (m_kind == Kind::Pyftpdlib)
            StartPyftpdlib();
        else if (m_kind == Kind::Vsftpd)
            StartVsftpd();
        else if (m_kind == Kind::PureFtpd)
            StartPureFtpd();
        else
            StartProFtpd();
    } catch (...) {
        Stop();
        CloseListener();
        fs::remove_all(m_strBase);
        throw;
    }
}

void FtpServerFixture::WriteCertificate(const TestCertificate& certificate) const
{
    certificate.Write(CertificatePath(), KeyPath());
}

// The restart makes the server load the new files. What the tests have put under m_strRoot stays,
// as starting creates only folders that are missing, and pyftpdlib and vsftpd come back on the
// same port. If the new start fails, the folder is removed and the exception goes on to the
// caller.
void FtpServerFixture::ReplaceCertificate(const TestCertificate& certificate)
{
    Stop();
    WriteCertificate(certificate);
    Start();
}

FtpServerFixture::~FtpServerFixture()
{
    Stop();
    CloseListener();
    std::error_code ignored;
    fs::remove_all(m_strBase, ignored);
}

void FtpServerFixture::StartPyftpdlib()
{
    m_strRoot = m_strBase + "/root";
    fs::create_directories(m_strRoot);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create a pipe for the FTP server");
    // The fixture holds the listening socket and hands it to each server it starts: a restart
    // keeps its port (the client's server field names it), which no other socket can take
    // while the server is down.
    if (m_nListener < 0) {
        m_nListener = ListenOnLoopback();
        if (m_nListener < 0)
            throw std::runtime_error("cannot listen for the FTP server");
        m_nPort = PortOf(m_nListener);
    }
    std::vector<std::string> args{kPython, std::string(MAROVINDE_TEST_SUPPORT_DIR) + "/ftp_server.py",
                                  m_strRoot, User(), Password(), "--listening-fd", "3"};
    if (m_nUploadBytesPerSecond > 0)
        args.insert(args.end(), {"--upload-rate", std::to_string(m_nUploadBytesPerSecond)});
    if (m_tls != Tls::None)
        args.insert(args.end(), {"--tls", CertificatePath(), KeyPath()});
    if (m_names == Names::AsUtf8)
        args.push_back("--utf8-names");
    if (m_refuses == Refuses::Rename)
        args.push_back("--no-rename");
    if (m_refuses == Refuses::Delete)
        args.push_back("--no-delete");
    if (m_limits.quotaBytes > 0)
        args.insert(args.end(), {"--quota", std::to_string(m_limits.quotaBytes)});
    if (m_limits.passivePortSeconds > 0)
        args.insert(args.end(), {"--passive-timeout", std::to_string(m_limits.passivePortSeconds)});
    if (m_times == Times::BerlinLocalTimeWithoutMlsd)
        args.insert(args.end(), {"--local-times", "--no-mlsd"});
    if (m_times == Times::ClockTwoMinutesAhead)
        args.insert(args.end(), {"--clock-ahead", "120"});
    m_pid = Spawn(args, pipeFds[1], m_strBase + "/server.log",
                  m_times == Times::BerlinLocalTimeWithoutMlsd ? "Europe/Berlin" : "", m_nListener);
    close(pipeFds[1]);

    // The script prints its port once it serves.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipeFds[0]);
    if (std::atoi(line.c_str()) != m_nPort)
        throw std::runtime_error("pyftpdlib did not start: " + ServerLog());
    WaitUntilAccepting();
}

void FtpServerFixture::StartVsftpd()
{
    // vsftpd refuses a writable chroot: the login's "/" stays root's and read-only, and the
    // test's files live in a sub-folder of the server's user.
    const std::string anonRoot = m_strBase + "/anon";
    const std::string emptyDir = m_strBase + "/empty";
    m_strRoot = anonRoot + "/files";
    fs::create_directories(m_strRoot);
    fs::create_directories(emptyDir);
    GiveToServer(m_strRoot);
    chmod(anonRoot.c_str(), 0555);
    chmod(emptyDir.c_str(), 0555);

    const int keptPort = m_nPort;  // a restart keeps its port: the client's server field names it
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_nPort = keptPort > 0 ? keptPort : FreeFixedPort();
        const std::string config = m_strBase + "/vsftpd.conf";
        std::ofstream out(config, std::ios::trunc);
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
            << "listen_port=" << m_nPort << "\nbackground=NO\n"
            << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
            << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
            << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
            << "anon_root=" << anonRoot << "\nsecure_chroot_dir=" << emptyDir << "\n"
            // Passive ports apart from the fixtures' control ports (20000-29999) and below the
            // ephemeral range (32768 on), where every test's own connections take theirs: a
            // port taken there made vsftpd end the session ("500 OOPS: vsf_sysutil_bind").
            << "pasv_enable=YES\npasv_min_port=10000\npasv_max_port=19999\n"
            << "port_enable=YES\nconnect_from_port_20=NO\nseccomp_sandbox=NO\n"
            << "xferlog_enable=NO\ndirmessage_enable=NO\nmax_clients=0\nmax_per_ip=0\n"
            << "vsftpd_log_file=" << m_strBase << "/vsftpd.log\n"
            << "ftpd_banner=" << Greeting() << "\n";
        if (m_times == Times::TokyoLocalTime)
            out << "use_localtime=YES\n";
        if (m_tls != Tls::None) {
            // TLS for the login and every data connection; require_ssl_reuse stays at its
            // default (on), and an upload must end with close_notify, not a bare close
            // (strict_ssl_read_eof). Its own default cipher list is one that OpenSSL 3 refuses.
            out << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                << "force_anon_data_ssl=YES\nstrict_ssl_read_eof=YES\nssl_ciphers=HIGH\n"
                << "rsa_cert_file=" << CertificatePath() << "\nrsa_private_key_file=" << KeyPath()
                << "\nimplicit_ssl=" << (m_tls == Tls::Implicit ? "YES" : "NO") << "\n";
        }
        out << m_strVsftpdConfig;
        out.close();
        m_pid = Spawn({kVsftpd, config}, -1, m_strBase + "/server.log",
                      m_times == Times::TokyoLocalTime ? "Asia/Tokyo" : "");
        try {
            WaitUntilAccepting(Greeting());
            return;
        } catch (const std::runtime_error&) {
            Stop();  // most likely the port was taken meanwhile: try another
        }
    }
    throw std::runtime_error("vsftpd did not start: " + ServerLog());
}

void FtpServerFixture::StartPureFtpd()
{
    m_strRoot = m_strBase + "/root";
    fs::create_directory(m_strRoot);
    GiveToServer(m_strRoot);
    const passwd* ftp = getpwnam("ftp");
    const std::string passwdFile = m_strBase + "/pureftpd.passwd";
    const std::string database = m_strBase + "/pureftpd.pdb";
    {
        std::ofstream out(passwdFile, std::ios::trunc);
        out << User() << ":" << kSecretHash << ":" << ftp->pw_uid << ":" << ftp->pw_gid << "::" << m_strRoot
            << "/./::::::::::::\n";
    }
    const pid_t maker = Spawn({kPurePw, "mkdb", database, "-f", passwdFile}, -1, m_strBase + "/server.log");
    int status = 0;
    if (waitpid(maker, &status, 0) != maker || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pure-pw mkdb failed: " + ServerLog());

    // The greeting's first line is a "fortune" from this file.
    const std::string greetingFile = m_strBase + "/greeting";
    std::ofstream(greetingFile, std::ios::trunc) << Greeting() << "\n";

    for (int attempt = 0; attempt < 5; ++attempt) {
        m_nPort = FreeFixedPort();
        // -E no anonymous login, -A chroot, -H no name lookups, -D dot-files listed.
        m_pid = Spawn({kPureFtpd, "-l", "puredb:" + database, "-S", "127.0.0.1," + std::to_string(m_nPort), "-E",
                       "-A", "-H", "-D", "-F", greetingFile},
                      -1, m_strBase + "/server.log");
        try {
            WaitUntilAccepting(Greeting());
            return;
        } catch (const std::runtime_error&) {
            Stop();  // most likely the port was taken meanwhile: try another
        }
    }
    throw std::runtime_error("pure-ftpd did not start: " + ServerLog());
}

void FtpServerFixture::StartProFtpd()
{
    m_strRoot = m_strBase + "/root";
    fs::create_directory(m_strRoot);
    GiveToServer(m_strRoot);
    const passwd* ftp = getpwnam("ftp");
    const group* ftpGroup = getgrgid(ftp->pw_gid);
    const std::string passwdFile = m_strBase + "/proftpd.passwd";
    {
        std::ofstream out(passwdFile, std::ios::trunc);
        out << User() << ":" << kSecretHash << ":" << ftp->pw_uid << ":" << ftp->pw_gid << "::" << m_strRoot
            << ":/bin/sh\n";
    }
    chmod(passwdFile.c_str(), 0600);  // proftpd refuses a password file others may read

    const int keptPort = m_nPort;  // a restart keeps its port: the client's server field names it
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_nPort = keptPort > 0 ? keptPort : FreeFixedPort();
        const std::string config = m_strBase + "/proftpd.conf";
        std::ofstream out(config, std::ios::trunc);
        // As shipped but for what a test needs: its own port, files and login (chrooted to
        // Root()), and nothing written outside its folder.
        out << "ServerType standalone\nDefaultAddress 127.0.0.1\nPort " << m_nPort << "\nUseIPv6 off\n"
            << "ServerIdent on \"" << Greeting() << "\"\n"
            << "User " << ftp->pw_name << "\nGroup " << (ftpGroup != nullptr ? ftpGroup->gr_name : "nogroup") << "\n"
            << "PidFile " << m_strBase << "/proftpd.pid\nScoreboardFile " << m_strBase << "/proftpd.scoreboard\n"
            << "DelayTable none\nWtmpLog off\nTransferLog none\nUseReverseDNS off\n"
            << "SystemLog " << m_strBase << "/proftpd.log\n"
            << "AuthOrder mod_auth_file.c\nAuthUserFile " << passwdFile << "\nRequireValidShell off\n"
            << "UseFtpUsers off\nDefaultRoot ~\nUmask 022\nAllowOverwrite on\n"
            // Below the ephemeral range too, apart from vsftpd's (see there).
            << "PassivePorts 4000 9999\nMaxInstances 100\n";
        if (m_tls != Tls::None) {
            // TLS for the login and every data connection, each of which must resume the
            // control connection's session (its default).
            out << "ModulePath " << kProFtpdModules << "\nLoadModule mod_tls.c\n"
                << "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\n"
                << "TLSRSACertificateFile " << CertificatePath() << "\nTLSRSACertificateKeyFile " << KeyPath() << "\n"
                << "TLSLog " << m_strBase << "/tls.log\n";
        }
        out.close();
        m_pid = Spawn({kProFtpd, "-n", "-q", "-c", config}, -1, m_strBase + "/server.log");
        try {
            WaitUntilAccepting(Greeting());
            return;
        } catch (const std::runtime_error&) {
            Stop();  // most likely the port was taken meanwhile: try another
        }
    }
    throw std::runtime_error("proftpd did not start: " + ServerLog());
}

// Returns once the server answers and throws otherwise. StartVsftpd and StartPureFtpd catch that
// exception to make their next attempt.
void FtpServerFixture::WaitUntilAccepting(const std::string& greeting) const
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Greets(m_nPort, greeting, m_tls == Tls::Implicit))
            return;
        // A process that has ended will not answer any more, so there is no point in waiting for
        // the deadline.
        if (Exited(m_pid))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the FTP server does not accept connections: " + ServerLog());
}

void FtpServerFixture::Stop()
{
    // A second call does nothing, as m_pid is -1 after the first. The check also keeps the signal
    // from going astray: with m_pid 0, kill would reach the test's own process group, and with -1
    // it would be aimed at process 1.
    if (m_pid <= 0)
        return;
    // The negative number addresses the whole group, so processes the server has forked for its
    // sessions get the signal too.
    kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool gone = false;
    // gone keeps the answer of the call that reaped the process, as that answer is given only
    // once.
    while (!(gone = Exited(m_pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!gone) {
        // A server still there after 5 seconds is killed, then waited for so that it does not stay
        // behind as a zombie.
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

void FtpServerFixture::CloseListener()
{
    if (m_nListener >= 0)
        close(m_nListener);
    m_nListener = -1;
}

std::string FtpServerFixture::Greeting() const
{
    // With the server's own name, as its greeting carries it out of the box (the client
    // knows some servers by it).
    const char* name = m_kind == Kind::Vsftpd ? " (vsFTPd 3.0.3)" : m_kind == Kind::ProFtpd ? " ProFTPD"
                       : m_kind == Kind::PureFtpd                   ? " Pure-FTPd"
                                                                    : "";
    return "Marovinde test server " + fs::path(m_strBase).filename().string() + name;
}

// Gives an empty text when there is no log, so it can be used in any error message.
std::string FtpServerFixture::ServerLog() const
{
    std::ifstream in(m_strBase + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FtpServerFixture::Address() const
{
    return Host() + ":" + std::to_string(m_nPort);
}

// The vsftpd configuration admits anonymous logins only.
std::string FtpServerFixture::User() const
{
    return m_kind == Kind::Vsftpd ? "anonymous" : "test";
}

// A vsftpd login sees the read-only anon folder as its "/", with the test's files one level below;
// with the other servers m_strRoot is itself the "/".
std::string FtpServerFixture::ServerRoot() const
{
    return m_kind == Kind::Vsftpd ? "/files" : "/";
}

std::string FtpServerFixture::ServerPath(const std::string& relative) const
{
    const std::string root = ServerRoot();
    // The root "/" is a case of its own to avoid a double slash: a.txt becomes /a.txt there and
    // /files/a.txt with vsftpd.
    return root == "/" ? "/" + relative : root + "/" + relative;
}

std::string FtpServerFixture::DiskPath(const std::string& relative) const
{
    return m_strRoot + "/" + relative;
}

void FtpServerFixture::GiveToServer(const std::string& path) const
{
    // pyftpdlib runs as the same user as the test, so the files already belong to it.
    if (m_kind == Kind::Pyftpdlib)
        return;
    const passwd* user = getpwnam("ftp");
    // lchown changes a symbolic link itself, not what it points to.
    if (user == nullptr || lchown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path + " to the ftp user");
}

void FtpServerFixture::MakeDir(const std::string& relative) const
{
    fs::path current = m_strRoot;
    for (const fs::path& part : fs::path(relative)) {
        // Iterating over "/a/b/" gives "/", "a", "b" and an empty part. Appending "/" would
        // replace current by the root of the disk, so both special parts are skipped.
        if (part.empty() || part == "/")
            continue;
        current /= part;
        // Gives false for a folder that is already there, so only new ones change owner.
        if (fs::create_directory(current))
            GiveToServer(current.string());
    }
}

void FtpServerFixture::PutFile(const std::string& relative, const std::string& content) const
{
    const fs::path parent = fs::path(relative).parent_path();
    if (!parent.empty())
        MakeDir(parent.string());
    const std::string path = DiskPath(relative);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Tested after close, because a write that fails at the last flush, as on a full disk, shows
    // only then.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    GiveToServer(path);
}

std::string FtpServerFixture::ReadFile(const std::string& relative) const
{
    const std::string path = DiskPath(relative);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream content;
    // For an empty file this sets the stream's fail bit, but str() still gives the right, empty
    // text.
    content << in.rdbuf();
    return content.str();
}

bool FtpServerFixture::Exists(const std::string& relative) const
{
    struct stat info{};
    // lstat does not follow links, so a link whose target is missing counts as existing.
    return lstat(DiskPath(relative).c_str(), &info) == 0;
}

void FtpServerFixture::SetModified(const std::string& relative, std::time_t time) const
{
    // Sets the access and the modification time, in whole seconds; for a link, those of the link
    // itself.
    const timespec times[2] = {{time, 0}, {time, 0}};
    if (utimensat(AT_FDCWD, DiskPath(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + DiskPath(relative));
}

// For files a test has put on disk by other means than PutFile or MakeDir. The root folder is not
// visited, but starting the server has already handed it over.
void FtpServerFixture::GrantServerAccess() const
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_strRoot))
        GiveToServer(entry.path().string());
}

// Checks for explicit TLS only and starts no server, unlike FtpServerTest::SetUp.
void FtpTlsServerTest::SetUp()
{
    const std::string why = FtpServerFixture::Unavailable(GetParam(), FtpServerFixture::Tls::Explicit);
    if (!why.empty())
        GTEST_SKIP() << why;
}

void FtpServerTest::SetUp()
{
    const std::string why = FtpServerFixture::Unavailable(GetParam());
    if (!why.empty())
        GTEST_SKIP() << why;
    m_pServer = std::make_unique<FtpServerFixture>(GetParam());
}

namespace {
const char* KindName(FtpServerFixture::Kind kind)
{
    switch (kind) {
    case FtpServerFixture::Kind::Vsftpd:
        return "vsftpd";
    case FtpServerFixture::Kind::PureFtpd:
        return "pureftpd";
    case FtpServerFixture::Kind::ProFtpd:
        return "proftpd";
    case FtpServerFixture::Kind::Pyftpdlib:
        break;
    }
    return "pyftpdlib";
}
}  // namespace

// gtest allows only letters, digits and underscores here, so KindName must write pureftpd without
// a hyphen.
std::string FtpServerKindName(const ::testing::TestParamInfo<FtpServerFixture::Kind>& info)
{
    return KindName(info.param);
}

// gtest finds this function through the type of its argument, so it must stay in the namespace of
// FtpServerFixture; without it a failure message would not show the name.
void PrintTo(FtpServerFixture::Kind kind, std::ostream* out)
{
    *out << KindName(kind);
}
