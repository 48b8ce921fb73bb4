#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

class TestCertificate;

// A real FTP server on 127.0.0.1 for one test: a free port, a throw-away root folder that is
// removed afterwards, full rights for its one login. Started by the constructor (which waits
// until it accepts connections and throws std::runtime_error when it cannot start) and
// stopped by the destructor.
//
// Both kinds keep server names as raw bytes (Shift-JIS names reach the disk and come back in
// listings byte for byte) and, as they ship, give times in UTC (GMT).
//
//   Pyftpdlib: /usr/bin/python3 with tests/support/ftp_server.py; login "test" / "secret";
//              the login's "/" is Root(). Offers MLSD (FEAT lists MLST).
//   Vsftpd:    needs root and /usr/sbin/vsftpd (see Unavailable); anonymous login
//              ("anonymous" / "secret"); vsftpd refuses a writable chroot, so the login's "/"
//              is a read-only folder and Root() is its sub-folder ServerRoot() = "/files".
//              It hides dot-files from a plain LIST ("LIST -a" shows them). No MLSD: LIST only.
//   PureFtpd:  needs root and the copy scripts/setup.sh --test unpacks (the package conflicts
//              with vsftpd's); login "test" / "secret" from a password file of the test's
//              own, chrooted to Root(). Not among AllFtpServerKinds(): the suites that use it
//              name it.
//   ProFtpd:   needs root and the copy scripts/setup.sh --test unpacks; login "test" /
//              "secret" from a password file of the test's own, chrooted to Root(). Offers
//              MLSD. Explicit TLS only (its mod_tls, unpacked beside it).
//
// Tests that run against both kinds address the server through ServerRoot() / ServerPath()
// and make their files through the helpers below, which give them to the server's user
// (vsftpd can only delete and overwrite what its user owns).
//
// With a certificate the server speaks TLS and insists on it for the login and every data
// connection: explicit (AUTH TLS) by default, implicit (TLS from the first byte; vsftpd
// only) on request. vsftpd insists on data connections that resume the control
// connection's TLS session (its default).
class FtpServerFixture {
public:
    enum class Kind { Pyftpdlib, Vsftpd, PureFtpd, ProFtpd };
    enum class Tls { None, Explicit, Implicit };

    // Empty when kind can run here, else the reason why not (for GTEST_SKIP).
    static std::string Unavailable(Kind kind, Tls tls = Tls::None);

    // How a pyftpdlib server keeps names: as the bytes sent, or as pyftpdlib does out of the
    // box, read as UTF-8 with every other byte replaced (a Shift-JIS name is not kept).
    enum class Names { AsSent, AsUtf8 };

    // uploadBytesPerSecond, when not 0, makes a pyftpdlib server read uploads no faster, so
    // a test can act while one goes on. vsftpdConfig, vsftpd only, is appended to the
    // configuration file, whose later lines win ("utf8_filesystem=YES\n").
    explicit FtpServerFixture(Kind kind = Kind::Pyftpdlib, int uploadBytesPerSecond = 0, Names names = Names::AsSent,
                              std::string vsftpdConfig = {});
    FtpServerFixture(Kind kind, Tls tls, const TestCertificate& certificate);
    // A pyftpdlib server that refuses something a server may not offer: RNFR (502, "not
    // implemented"), or DELE (an account that may store but not delete).
    enum class Refuses { Nothing, Rename, Delete };
    explicit FtpServerFixture(Refuses refuses);
    // TokyoLocalTime: vsftpd with use_localtime=YES running in Asia/Tokyo, so its listing
    // and its MDTM both give local time (UTC+9), whatever zone the test runs in.
    // BerlinLocalTimeWithoutMlsd: pyftpdlib offering no MLSD, its LIST and MDTM in the local
    // time of Europe/Berlin. ClockTwoMinutesAhead: pyftpdlib stamping every file it receives
    // two minutes later than the moment, as a server whose clock runs ahead does.
    enum class Times { Gmt, TokyoLocalTime, BerlinLocalTimeWithoutMlsd, ClockTwoMinutesAhead };
    FtpServerFixture(Kind kind, Times times);
    // A pyftpdlib server with a quota: a store is refused with "552 Quota exceeded." while
    // the root holds quotaBytes or more. With passivePortSeconds a passive port nobody
    // connects to is given up that soon (pyftpdlib's own 30 s otherwise), the server saying
    // "421 Passive data channel timed out." unasked.
    struct Limits {
        long long quotaBytes = 0;
        double passivePortSeconds = 0;
    };
    explicit FtpServerFixture(Limits limits);
    ~FtpServerFixture();
    FtpServerFixture(const FtpServerFixture&) = delete;
    FtpServerFixture& operator=(const FtpServerFixture&) = delete;

    Kind GetKind() const { return m_kind; }
    std::string Address() const;  // "127.0.0.1:port", the form of the server setting
    std::string Host() const { return "127.0.0.1"; }
    int Port() const { return m_nPort; }
    std::string User() const;
    std::string Password() const { return "secret"; }

    std::string Root() const { return m_strRoot; }  // the folder on disk
    std::string ServerRoot() const;                  // Root() as the login sees it
    // ServerRoot() joined with a relative path: ServerPath("a/b") is "/a/b" or "/files/a/b".
    std::string ServerPath(const std::string& relative) const;
    bool HidesDotFilesFromPlainList() const { return m_kind == Kind::Vsftpd; }
    // Lists with MLSD (exact UTC times) rather than LIST.
    bool ListsExactTimes() const { return m_kind != Kind::Vsftpd; }
    // Runs its logins as a user that the file modes bind (pyftpdlib runs as the test does).
    bool HonoursFileModes() const { return m_kind != Kind::Pyftpdlib; }

    // Files under Root(), named by relative paths of raw bytes; parents are made as needed
    // and everything made is given to the server's user.
    std::string DiskPath(const std::string& relative) const;
    void MakeDir(const std::string& relative) const;
    void PutFile(const std::string& relative, const std::string& content) const;
    std::string ReadFile(const std::string& relative) const;  // throws when missing
    bool Exists(const std::string& relative) const;
    void SetModified(const std::string& relative, std::time_t time) const;
    // Gives everything under Root() to the server's user, after a test made files itself.
    void GrantServerAccess() const;

    // Restarts the server on the same port with another certificate.
    void ReplaceCertificate(const TestCertificate& certificate);

private:
    void Start();
    void StartPyftpdlib();
    void StartVsftpd();
    void StartPureFtpd();
    void StartProFtpd();
    // Until the server accepts on m_nPort, greeting with a first line that holds greeting.
    void WaitUntilAccepting(const std::string& greeting = {}) const;
    void WriteCertificate(const TestCertificate& certificate) const;
    std::string CertificatePath() const { return m_strBase + "/server.crt"; }
    std::string KeyPath() const { return m_strBase + "/server.key"; }
    void Stop();
    void CloseListener();
    void GiveToServer(const std::string& path) const;
    std::string ServerLog() const;
    // This fixture's own greeting, so a server of another test on the same port is told apart.
    std::string Greeting() const;

    Kind m_kind;
    Tls m_tls = Tls::None;
    int m_nUploadBytesPerSecond = 0;
    Names m_names = Names::AsSent;
    Times m_times = Times::Gmt;
    Refuses m_refuses = Refuses::Nothing;
    Limits m_limits;
    std::string m_strVsftpdConfig;
    std::string m_strBase;  // the temporary folder holding the root, config and log
    std::string m_strRoot;
    int m_nPort = 0;
    int m_nListener = -1;  // pyftpdlib's listening socket, held across restarts
    pid_t m_pid = -1;
};

// A suite run once per server kind; the vsftpd and proftpd runs are skipped where they cannot
// run.
//   class MyTest : public FtpServerTest {};
//   TEST_P(MyTest, Case) { ... Server().Address() ... }
//   INSTANTIATE_TEST_SUITE_P(Servers, MyTest, AllFtpServerKinds(), FtpServerKindName);
// A derived SetUp must call FtpServerTest::SetUp() first and return if IsSkipped().
class FtpServerTest : public ::testing::TestWithParam<FtpServerFixture::Kind> {
protected:
    void SetUp() override;
    void TearDown() override { m_pServer.reset(); }
    FtpServerFixture& Server() { return *m_pServer; }

private:
    std::unique_ptr<FtpServerFixture> m_pServer;
};

// The same, for a suite whose servers speak TLS: skipped where python3-openssl is missing too.
class FtpTlsServerTest : public ::testing::TestWithParam<FtpServerFixture::Kind> {
protected:
    void SetUp() override;
};

inline auto AllFtpServerKinds()
{
    return ::testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                             FtpServerFixture::Kind::ProFtpd);
}
// The kinds whose fixture speaks TLS.
inline auto TlsFtpServerKinds()
{
    return ::testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                             FtpServerFixture::Kind::ProFtpd);
}
std::string FtpServerKindName(const ::testing::TestParamInfo<FtpServerFixture::Kind>& info);
// Test output names the kind ("pyftpdlib", "vsftpd") instead of its bytes.
void PrintTo(FtpServerFixture::Kind kind, std::ostream* out);
