/*
 * Makes a P-256 key and an X.509 certificate in memory with OpenSSL, either self-signed or signed
 * by another TestCertificate, so tests can build chains and faulty cases. The constructor fills in
 * every field and signs at the end; after that the object is only read, as PEM text, files, a
 * fingerprint or raw handles. Failure to create the objects, build an extension or sign throws.
 */
#include "support/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

// Owns both OpenSSL objects. The free functions accept null, so a constructor that throws halfway
// still releases what it had made.
struct TestCertificate::Parts {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Parts()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

namespace {

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells OpenSSL which certificates to take key identifiers from: "hash" uses the
    // subject's public key, "keyid" the issuer's identifier. The public key must therefore be set
    // before extensions are added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr)
        throw std::runtime_error("bad certificate extension " + value);
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

std::string Pem(int (*write)(BIO*, void*), void* object)
{
    BIO* memory = BIO_new(BIO_s_mem());
    write(memory, object);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    // data points into the BIO's own buffer, so the text has to be copied before BIO_free.
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

}  // namespace

TestCertificate::TestCertificate() : TestCertificate(Options{}) {}

TestCertificate::TestCertificate(const Options& options) : m_pParts(std::make_unique<Parts>())
{
    Parts& parts = *m_pParts;
    parts.key = EVP_EC_gen("P-256");
    parts.certificate = X509_new();
    if (parts.key == nullptr || parts.certificate == nullptr)
        throw std::runtime_error("cannot make a test certificate");
    X509* certificate = parts.certificate;
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    // Shared by the whole process, so certificates from the same issuer get different serial
    // numbers.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    // Both times are offsets from now. A start of -7200 with a length of 3600 gives a certificate
    // that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate), options.validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), options.validFromSeconds + options.validForSeconds);
    X509_set_pubkey(certificate, parts.key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Marovinde test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself and is signed with its own key. An issuer is
    // used only during construction; no pointer to it is kept.
    X509* issuer = options.issuer != nullptr ? options.issuer->m_pParts->certificate : certificate;
    EVP_PKEY* signer = options.issuer != nullptr ? options.issuer->m_pParts->key : parts.key;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    AddExtension(certificate, issuer, NID_basic_constraints, options.authority ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
    // A self-signed certificate gets no authority identifier, as there is no separate issuer key
    // to point to.
    if (options.issuer != nullptr)
        AddExtension(certificate, issuer, NID_authority_key_identifier, "keyid");
    if (options.authority)
        AddExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!options.altNames.empty())
        AddExtension(certificate, issuer, NID_subject_alt_name, options.altNames);
    // Has to come last: the signature covers all the fields and extensions above, and a later
    // change would make it invalid.
    if (X509_sign(certificate, signer, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a test certificate");
}

TestCertificate::~TestCertificate() = default;

std::string TestCertificate::CertificatePem() const
{
    // The lambda captures nothing, so it converts to the plain function pointer Pem takes, and it
    // restores the type behind the void pointer.
    return Pem([](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); },
               m_pParts->certificate);
}

std::string TestCertificate::KeyPem() const
{
    return Pem(
        [](BIO* bio, void* object) {
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        m_pParts->key);
}

void TestCertificate::Write(const std::string& certificatePath, const std::string& keyPath) const
{
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next step.
    std::ofstream(certificatePath, std::ios::trunc) << CertificatePem();
    std::ofstream(keyPath, std::ios::trunc) << KeyPem();
    chmod(keyPath.c_str(), 0600);
}

std::string TestCertificate::Fingerprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(m_pParts->certificate, EVP_sha256(), digest, &length);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        // High half first, then low, with colons between bytes: 0x0A 0xF3 becomes "0A:F3". A
        // SHA-256 digest of 32 bytes gives 95 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

// The handle is an X509 that stays owned by this object; a caller must not free it.
void* TestCertificate::Certificate() const
{
    return m_pParts->certificate;
}

// An EVP_PKEY, under the same ownership as the certificate handle.
void* TestCertificate::Key() const
{
    return m_pParts->key;
}
