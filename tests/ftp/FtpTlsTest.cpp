// FTP over TLS against real servers that insist on it (vsftpd with its default
// require_ssl_reuse, pyftpdlib's TLS handler), with certificates made for the test; the
// control connection seen on the wire through a recording relay.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftp/FtpConnection.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "ftp/InternetFile.h"
#include "ftp/InternetSession.h"
#include "support/FtpServer.h"
#include "support/RecordingRelay.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"
#include "TlsTestHelpers.h"

namespace {

using namespace std::chrono_literals;
using Kind = FtpServerFixture::Kind;
using Tls = FtpServerFixture::Tls;

using tls_test::Failure;
using tls_test::ReadWhole;
using tls_test::WriteWhole;

// The trust store the client consults ("the system's"), for one test: only authority, so no
// certificate of the machine's own store takes part.
class ScopedTrustStore {
public:
    // Has to be constructed before the session connects, since OpenSSL takes these variables into
    // account when it loads its default trust locations. The environment belongs to the whole
    // process, so two of these must not be alive at once.
    explicit ScopedTrustStore(const TestCertificate& authority)
    {
        WriteFile(m_folder / "store.pem", authority.CertificatePem());
        // An empty folder for SSL_CERT_DIR: with only the file replaced, OpenSSL could still find
        // authorities in the machine's certificate directory.
        MakeDirs(m_folder / "none");
        setenv("SSL_CERT_FILE", (m_folder / "store.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (m_folder / "none").c_str(), 1);
    }
    ~ScopedTrustStore()
    {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

private:
    // Members are destroyed after the destructor's body, so the variables are already unset when
    // this object goes.
    TempDir m_folder;
};

// A policy that counts the questions and answers them with answer.
struct CountingPolicy {
    int asked = 0;
    std::optional<FtpServerCertificate> shown;
    // The returned callback holds a pointer to this object, so the object must stay in place for
    // as long as a session may ask. Declaring it after the session is fine as long as nothing
    // connects once it is gone.
    FtpCertificatePolicy Make(bool answer, std::string pinned = {})
    {
        return {std::move(pinned), [this, answer](const FtpServerCertificate& certificate) {
                    ++asked;
                    shown = certificate;
                    return answer;
                }};
    }
};

class FtpTlsTest : public FtpTlsServerTest {};

// No scheme: the server offers TLS, so everything goes over it, the data connections too,
// and the wire never carries the login.
TEST_P(FtpTlsTest, OfferedTlsCarriesTheLoginAndEveryTransfer)
{
    TestCertificate certificate;
    FtpServerFixture server(GetParam(), Tls::Explicit, certificate);
    // The client connects to the relay's address instead of the server's, so what it sends on the
    // control connection is recorded on the way.
    RecordingRelay wire(server.Port());
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    CountingPolicy policy;
    session.SetCertificatePolicy(policy.Make(true));

    CFtpConnection& connection =
        *session.GetFtpConnection(wire.Address(), server.User(), server.Password(), 0, true);
    // Checked straight after the login, so this counts the control connection's question alone.
    EXPECT_EQ(policy.asked, 1);
    ASSERT_TRUE(policy.shown);
    EXPECT_EQ(policy.shown->fingerprint, certificate.Fingerprint());
    // The certificate is its own issuer and no store knows it, yet its name fits the address: one
    // reason to ask, not two.
    EXPECT_TRUE(policy.shown->issuerUnknown);
    EXPECT_FALSE(policy.shown->nameMismatch);
    EXPECT_NE(policy.shown->subject.find("CN=127.0.0.1"), std::string::npos) << policy.shown->subject;

    ASSERT_TRUE(connection.SetCurrentDirectory(server.ServerRoot()));
    // The bytes run 0, 7, 14 and so on, cut to eight bits. As 7 is odd, each stretch of 256 bytes
    // contains every byte value once, so a transfer that altered line ends or stopped at a zero
    // byte would not compare equal.
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteWhole(connection, "a.bin", content);
    // An empty file opens and ends a data connection without any content, an edge case the large
    // file does not reach.
    WriteWhole(connection, "empty", "");
    // Compared inside EXPECT_TRUE so that a failure prints the size received instead of 300000
    // bytes of content.
    EXPECT_TRUE(server.ReadFile("a.bin") == content) << server.ReadFile("a.bin").size() << " bytes";
    EXPECT_TRUE(ReadWhole(connection, "a.bin") == content);
    EXPECT_EQ(ReadWhole(connection, "empty"), "");
    CFtpFileFind finder(connection);
    ASSERT_TRUE(finder.FindFile());
    finder.Close();
    session.Close();

    // Taken after the session is closed, so the recording covers the whole conversation, its end
    // included.
    const std::string wireBytes = wire.ClientBytes();
    EXPECT_TRUE(wireBytes.starts_with("AUTH TLS\r\n")) << wireBytes.substr(0, 20);
    for (const char* secret : {"USER", "PASS", "STOR", "a.bin"})
        EXPECT_EQ(wireBytes.find(secret), std::string::npos) << secret << " crossed the wire in clear";
    EXPECT_EQ(wireBytes.find(server.Password()), std::string::npos);
}

TEST_P(FtpTlsTest, PlainSchemeToAServerThatInsistsOnTlsFailsWithTheServersText)
{
    TestCertificate certificate;
    FtpServerFixture server(GetParam(), Tls::Explicit, certificate);
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    const std::string text = Failure(
        [&] { session.GetFtpConnection("ftp://" + server.Address() + "/", server.User(), server.Password(), 0, true); });
    // vsftpd: "530 Anonymous sessions must use encryption."; pyftpdlib: "550 SSL/TLS required
    // on the control channel."
    EXPECT_TRUE(text.starts_with("530 ") || text.starts_with("550 ")) << text;
    // The reply code alone could stem from another refusal, such as a wrong password, so the text
    // must also speak of encryption.
    EXPECT_TRUE(text.find("encryption") != std::string::npos || text.find("SSL/TLS") != std::string::npos)
        << text;
}

// The judgement of a certificate, with a test authority as the system's trust store.
struct CertificateCase {
    const char* id;
    bool signedByTheStore;
    // The issuer is not set here: the authority is created anew in each test, which fills the
    // issuer in on its own copy.
    TestCertificate::Options options;
    // Takes precedence over pinAnother if a row sets both.
    bool pinIt;          // the policy holds this certificate's fingerprint
    bool pinAnother;     // the policy holds another one
    // When false, the test clears the policy's callback, so answer plays no part.
    bool askable;        // somebody can be asked
    bool answer;
    // Zero is a claim of its own: the certificate was judged without troubling the user, whether
    // it was accepted or refused.
    int expectedQuestions;
    const char* expectedFailure;  // part of the failure text; nullptr: it connects
    // Compared only when a question was asked, as the certificate is seen through the callback.
    bool nameMismatch = false;
};

// By default the validity began an hour ago and lasts 30 days. The expired rows start 60 days back
// and last 30, so they ended 30 days ago; the row not yet valid starts in 24 hours.
TestCertificate::Options Valid(const char* commonName, const char* altNames, long from = -3600,
                               long duration = 30L * 24 * 3600)
{
    TestCertificate::Options options;
    options.commonName = commonName;
    options.altNames = altNames;
    options.validFromSeconds = from;
    options.validForSeconds = duration;
    return options;
}

// Together the rows fix an order of judgement. Dates outside the validity period refuse without a
// question, even for a pinned certificate or one signed by the store. A pin then decides alone: a
// match connects, another certificate is refused, and neither asks. Without a pin, a known issuer
// and a fitting name connect silently, and a doubt about either one goes to the user, or fails if
// nobody can be asked.
const CertificateCase kCertificateCases[] = {
    {"trusted_by_the_store", true, Valid("127.0.0.1", "IP:127.0.0.1"), false, false, true, true, 0, nullptr},
    {"trusted_issuer_other_name", true, Valid("files.example", "DNS:files.example"), false, false, true, true, 1,
     nullptr, true},
    {"self_signed_accepted", false, Valid("127.0.0.1", "IP:127.0.0.1"), false, false, true, true, 1, nullptr},
    {"self_signed_declined", false, Valid("127.0.0.1", "IP:127.0.0.1"), false, false, true, false, 1, ""},
    {"self_signed_nobody_to_ask", false, Valid("127.0.0.1", "IP:127.0.0.1"), false, false, false, true, 0,
     "サーバーの証明書を確認できません。\n発行者を確認できません"},
    {"pinned", false, Valid("127.0.0.1", "IP:127.0.0.1"), true, false, true, false, 0, nullptr},
    {"pinned_nobody_to_ask", false, Valid("127.0.0.1", "IP:127.0.0.1"), true, false, false, false, 0, nullptr},
    {"another_pinned", false, Valid("127.0.0.1", "IP:127.0.0.1"), false, true, true, true, 0,
     "サーバーの証明書が、信頼した証明書と違います。"},
    {"expired", false, Valid("127.0.0.1", "IP:127.0.0.1", -60L * 24 * 3600, 30L * 24 * 3600), true, false, true,
     true, 0, "サーバーの証明書は有効期限が切れています"},
    {"expired_from_the_store", true, Valid("127.0.0.1", "IP:127.0.0.1", -60L * 24 * 3600, 30L * 24 * 3600), false,
     false, true, true, 0, "サーバーの証明書は有効期限が切れています"},
    {"not_yet_valid", false, Valid("127.0.0.1", "IP:127.0.0.1", 24L * 3600), false, false, true, true, 0,
     "サーバーの証明書はまだ有効になっていません"},
};

// The parameter pairs a server kind with a table row, so each row is run against each kind.
class CertificateJudgementTest
    : public ::testing::TestWithParam<std::tuple<FtpServerFixture::Kind, CertificateCase>> {};

TEST_P(CertificateJudgementTest, TrustsAsksOrRefusesAsTheTableSays)
{
    const auto& [kind, c] = GetParam();
    // Both kinds of server may be missing on a machine; this is asked before any certificate or
    // server is made, and the skip leaves the test.
    const std::string why = FtpServerFixture::Unavailable(kind, Tls::Explicit);
    if (!why.empty())
        GTEST_SKIP() << why;
    TestCertificate::Options authorityOptions;
    authorityOptions.commonName = "Marovinde test authority";
    authorityOptions.altNames = "";
    authorityOptions.authority = true;
    const TestCertificate authority(authorityOptions);
    // In force for every row, so a self-signed certificate is refused or asked about because this
    // store does not know it, whatever the machine itself trusts.
    const ScopedTrustStore store(authority);
    TestCertificate::Options options = c.options;
    if (c.signedByTheStore)
        options.issuer = &authority;
    const TestCertificate certificate(options);
    // Never served to the client; only its fingerprint is used, as the pin that does not match.
    const TestCertificate another;
    FtpServerFixture server(kind, Tls::Explicit, certificate);

    CountingPolicy counting;
    const std::string pin = c.pinIt ? certificate.Fingerprint() : c.pinAnother ? another.Fingerprint() : "";
    FtpCertificatePolicy policy = counting.Make(c.answer, pin);
    if (!c.askable)
        policy.askTrust = nullptr;
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    session.SetCertificatePolicy(policy);
    std::optional<std::string> failure;
    try {
        CFtpConnection& connection =
            *session.GetFtpConnection("ftpes://" + server.Address(), server.User(), server.Password(), 0, true);
        EXPECT_TRUE(connection.SetCurrentDirectory(server.ServerRoot()));
        CFtpFileFind finder(connection);
        // The result is not checked: what matters is that no exception comes, which the catch
        // below would record as a failure.
        finder.FindFile();  // a data connection over the same TLS session
    } catch (const CInternetException& error) {
        // GetErrorMessage writes into an existing string, so the optional must be given one first.
        failure.emplace();
        error.GetErrorMessage(*failure);
    }

    EXPECT_EQ(counting.asked, c.expectedQuestions);
    if (c.expectedFailure == nullptr) {
        // The streamed text is evaluated only if the expectation fails, that is, when there is a
        // failure to dereference.
        EXPECT_FALSE(failure) << *failure;
    } else {
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(c.expectedFailure), std::string::npos) << *failure;
    }
    // The user needs both fingerprints to see what changed, so the message must show the one
    // received and the one expected.
    if (c.pinAnother && failure) {
        EXPECT_NE(failure->find(certificate.Fingerprint()), std::string::npos) << "the one shown";
        EXPECT_NE(failure->find(another.Fingerprint()), std::string::npos) << "the one trusted";
    }
    if (counting.shown) {
        EXPECT_EQ(counting.shown->nameMismatch, c.nameMismatch);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateJudgementTest,
    ::testing::Combine(TlsFtpServerKinds(), ::testing::ValuesIn(kCertificateCases)),
    [](const ::testing::TestParamInfo<std::tuple<FtpServerFixture::Kind, CertificateCase>>& info) {
        // FtpServerKindName expects the info of a test with the kind alone as its parameter, so
        // one is built from the tuple's first part. The id goes in front, as in "pinned_" followed
        // by the kind's name.
        return std::string(std::get<1>(info.param).id) + "_" + FtpServerKindName({std::get<0>(info.param), info.index});
    });

// A server that speaks no TLS: "ftpes://" never lets the login cross the wire; with no scheme
// the login goes on in clear as before.
class FtpWithoutTlsTest : public FtpServerTest {};

TEST_P(FtpWithoutTlsTest, ExplicitSchemeNeverSendsTheLogin)
{
    RecordingRelay wire(Server().Port());
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    const std::string text = Failure(
        [&] { session.GetFtpConnection("ftpes://" + wire.Address(), Server().User(), Server().Password(), 0, true); });
    // The trailing 5 is the first digit of the server's reply, a permanent refusal; the rest
    // differs between servers.
    EXPECT_TRUE(text.starts_with("サーバーが TLS での接続を受け付けません: 5")) << text;
    // An exact comparison: after the refused AUTH nothing more may follow, neither a user name nor
    // any other command.
    EXPECT_EQ(wire.ClientBytes(), "AUTH TLS\r\n");
}

// The counterpart of the test above: without a scheme TLS is only offered, so a refused AUTH must
// not end the connection, and a store has to work afterwards.
TEST_P(FtpWithoutTlsTest, NoSchemeLogsInInClearWhenTheServerRefusesAuth)
{
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    CFtpConnection& connection =
        *session.GetFtpConnection(Server().Address(), Server().User(), Server().Password(), 0, true);
    EXPECT_TRUE(connection.SetCurrentDirectory(Server().ServerRoot()));
    WriteWhole(connection, "plain.txt", "in clear");
    EXPECT_EQ(Server().ReadFile("plain.txt"), "in clear");
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsTest, TlsFtpServerKinds(), FtpServerKindName);
INSTANTIATE_TEST_SUITE_P(Servers, FtpWithoutTlsTest, AllFtpServerKinds(), FtpServerKindName);

// Implicit TLS ("ftps://"): TLS from the first byte, vsftpd's implicit_ssl.
TEST(FtpImplicitTls, StoresAndRetrievesOverTlsFromTheFirstByte)
{
    const std::string why = FtpServerFixture::Unavailable(Kind::Vsftpd, Tls::Implicit);
    if (!why.empty())
        GTEST_SKIP() << why;
    TestCertificate certificate;
    FtpServerFixture server(Kind::Vsftpd, Tls::Implicit, certificate);
    RecordingRelay wire(server.Port());
    CInternetSession session("Marovinde", FtpTimeouts{5s, 5s});
    CountingPolicy policy;
    // The answer is set to false on purpose: a question would be declined and the connection would
    // fail, so connecting shows that the pin alone was enough.
    session.SetCertificatePolicy(policy.Make(false, certificate.Fingerprint()));

    // The last argument turns passive mode off, so here the server opens the data connections to
    // the client, and they too have to run over TLS.
    CFtpConnection& connection =
        *session.GetFtpConnection("ftps://" + wire.Address(), server.User(), server.Password(), 0, false);
    ASSERT_TRUE(connection.SetCurrentDirectory(server.ServerRoot()));
    WriteWhole(connection, "implicit.txt", "over TLS, active mode");
    EXPECT_EQ(ReadWhole(connection, "implicit.txt"), "over TLS, active mode");
    session.Close();
    EXPECT_EQ(policy.asked, 0) << "pinned";
    const std::string wireBytes = wire.ClientBytes();
    // With TLS in place from the first byte there is nothing to negotiate, so AUTH must not show
    // up in clear any more than the login does.
    EXPECT_EQ(wireBytes.find("AUTH"), std::string::npos);
    EXPECT_EQ(wireBytes.find("USER"), std::string::npos);
    EXPECT_EQ(wireBytes.find("PASS"), std::string::npos);
}

}  // namespace
