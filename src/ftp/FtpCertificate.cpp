/*
 * Words a server certificate for the user: the reasons against it, then its identifying details.
 */
#include "ftp/FtpCertificate.h"

std::string FtpServerCertificate::UntrustedText() const
{
    std::string text = "サーバーの証明書を確認できません。";
    // The flags are independent, so one certificate can gather several reason lines.
    if (issuerUnknown)
        text += "\n発行者を確認できません (自己署名の証明書か、システムが知らない発行者です)。";
    if (nameMismatch)
        text += "\n証明書の名前がサーバー名と一致しません。";
    if (expired)
        text += "\n証明書の有効期限が切れています。";
    if (notYetValid)
        text += "\n証明書はまだ有効になっていません。";
    return text + "\n\n" + DetailsText();
}

std::string FtpServerCertificate::DetailsText() const
{
    // Ends without a line break; a caller appending more adds its own.
    return "発行先: " + subject + "\n発行者: " + issuer + "\n有効期間: " + validFrom + " から " +
           validUntil + " まで\nSHA-256 フィンガープリント:\n" + fingerprint;
}
