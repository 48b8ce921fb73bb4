#pragma once

#include <memory>
#include <string>

// A certificate made for one test: a fresh P-256 key and an X.509 certificate, self-signed or
// signed by another TestCertificate (a test authority, which SSL_CERT_FILE can make "the
// system's" store for a test).
class TestCertificate {
public:
    struct Options {
        std::string commonName = "127.0.0.1";
        std::string altNames = "IP:127.0.0.1,DNS:localhost";  // subjectAltName; empty: none
        long validFromSeconds = -3600;                        // from now
        long validForSeconds = 30L * 24 * 3600;
        const TestCertificate* issuer = nullptr;              // null: self-signed
        bool authority = false;                               // may sign others
    };

    TestCertificate();
    explicit TestCertificate(const Options& options);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    std::string CertificatePem() const;
    std::string KeyPem() const;
    // Writes both PEM files (the key readable by its owner only).
    void Write(const std::string& certificatePath, const std::string& keyPath) const;
    // SHA-256 as the client shows it: "AB:CD:...".
    std::string Fingerprint() const;

    // For a TLS server in the test: the library's X509* and EVP_PKEY*.
    void* Certificate() const;
    void* Key() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_pParts;
};
