#pragma once

#include <functional>
#include <string>

// A server's certificate as the user is shown it, and what the client found wrong with it.
struct FtpServerCertificate {
    std::string subject;      // one line, "CN=host,O=Example"
    std::string issuer;
    std::string validFrom;    // "2026-12-20 13:00:00 UTC"
    std::string validUntil;
    std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:...:EF"
    bool expired = false;
    bool notYetValid = false;
    bool nameMismatch = false;   // it names another host
    bool issuerUnknown = false;  // its chain does not end in the system's trust store
    bool TrustedBySystem() const { return !expired && !notYetValid && !nameMismatch && !issuerUnknown; }

    // "サーバーの証明書を確認できません。" with the reasons, then the details, for a question
    // or a refusal.
    std::string UntrustedText() const;
    // Subject, issuer, validity and fingerprint, one per line.
    std::string DetailsText() const;
};

// How a connection judges a certificate the system's trust store does not vouch for.
struct FtpCertificatePolicy {
    // The fingerprint the user once trusted for this server; empty when none.
    std::string pinnedFingerprint;
    // Asks the user about a certificate (neither trusted by the system nor pinned): true to
    // go on with it. Unset where nobody can be asked: such a certificate is refused.
    std::function<bool(const FtpServerCertificate&)> askTrust;
};
