#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "control/BackupDlg.h"
#include "platform/ProfileFile.h"
#include "platform/SecretStore.h"

namespace {
constexpr char kServerSection[] = "Server";
constexpr char kCertificatePinKey[] = "Certificate";

std::string FolderSection(int nPair)
{
    char name[32];
    std::snprintf(name, sizeof name, "Folder%d", nPair);
    return name;
}

// One line of the box about values the profile cannot hold, naming the field as the
// window does.
std::string PairField(const char* column, int nPair) { return std::string(column) + " " + std::to_string(nPair + 1); }

constexpr char kUnstorableValues[] =
    "次の項目は改行を含むため設定ファイルに保存できません。設定ファイルには前の値が残ります。";
constexpr char kProfileNotSaved[] =
    "設定ファイルを保存できませんでした。入力した値はこのウィンドウに残っています。";
}  // namespace

void CBackupDlg::LoadSettings()
{
    const std::string path = ProfilePath();
    const ProfileFile profile(path);
    const SecretStore secrets(SecretKeyPathFor(path));

    m_strServer = profile.GetString(kServerSection, "Name", "");
    m_strUser = profile.GetString(kServerSection, "User", "");
    // A plain value is a password typed into the file by hand; it is used as it stands and
    // stored protected at the next save. A protected value that does not open (its key is
    // gone or damaged) is no password: the field starts empty, and the value is kept as it
    // is until a password is typed, so the right key can still open it later.
    const std::string storedPass = profile.GetString(kServerSection, "Pass", "");
    const std::optional<std::string> password = secrets.Unprotect(storedPass);
    m_strUnopenedPass = password ? std::string() : storedPass;
    m_strPassword = password.value_or("");
    m_nKanji = profile.GetInt(kServerSection, "Kanji", 0);
    m_bPassive = profile.GetInt(kServerSection, "Passive", 0);
    m_strCertificatePin = profile.GetString(kServerSection, kCertificatePinKey, "");
    m_strPinnedServer = m_strServer;
    for (int i = 0; i < kPairs; ++i) {
        const std::string section = FolderSection(i);
        m_bCheck[i] = profile.GetInt(section, "Check", 0);
        m_strLocal[i] = profile.GetString(section, "Local", "");
        m_strRemote[i] = profile.GetString(section, "Remote", "");
    }
    m_options = ReadOptions(profile);
    UpdateData(false);
}

bool CBackupDlg::SaveSettings()
{
    UpdateData(true);
    const std::string path = ProfilePath();
    // Read once, every key written in order, written back once: the file ends as it would
    // after one write per key.
    ProfileFile profile(path);
    const SecretStore secrets(SecretKeyPathFor(path));
    // A value the file cannot hold keeps what the file held, and the user is told which.
    std::vector<std::string> unstorable;
    const auto writeString = [&](const std::string& section, const char* key, const std::string& value,
                                 std::string field) {
        if (!profile.WriteString(section, key, value)) unstorable.push_back(std::move(field));
    };

    writeString(kServerSection, "Name", m_strServer, "サーバー名");
    writeString(kServerSection, "User", m_strUser, "ユーザー名");
    if (!m_strPassword.empty()) m_strUnopenedPass.clear();
    if (!m_strUnopenedPass.empty()) {
        profile.WriteString(kServerSection, "Pass", m_strUnopenedPass);
    } else {
        // Never in the clear: when no key can be made the password is not stored at all.
        profile.WriteString(kServerSection, "Pass", secrets.Protect(m_strPassword).value_or(""));
    }
    profile.WriteInt(kServerSection, "Kanji", m_nKanji);
    profile.WriteInt(kServerSection, "Passive", m_bPassive);
    // A certificate trusted for one server is no reason to trust it for another.
    if (m_strServer != m_strPinnedServer) {
        m_strCertificatePin.clear();
        m_strPinnedServer = m_strServer;
    }
    // Written only where TLS has made it matter: a profile that never held a pin keeps its
    // form.
    if (!m_strCertificatePin.empty() || !profile.GetString(kServerSection, kCertificatePinKey, "").empty())
        profile.WriteString(kServerSection, kCertificatePinKey, m_strCertificatePin);
    for (int i = 0; i < kPairs; ++i) {
        const std::string section = FolderSection(i);
        profile.WriteInt(section, "Check", m_bCheck[i]);
        writeString(section, "Local", m_strLocal[i], PairField("ローカルフォルダ", i));
        writeString(section, "Remote", m_strRemote[i], PairField("サーバーフォルダ", i));
    }
    // A profile that cannot be written keeps its old content whole; the user is told.
    if (!SaveProfile(profile)) return false;

    if (unstorable.empty()) return true;
    std::string text = kUnstorableValues;
    for (const std::string& field : unstorable) text += "\n" + field;
    MessageBox(text);
    return true;
}

bool CBackupDlg::SaveProfile(const ProfileFile& profile)
{
    if (profile.Save()) return true;
    const int reason = errno;
    MessageBox(std::string(kProfileNotSaved) + "\n" + ProfilePath() + "\n" + std::strerror(reason));
    return false;
}

void CBackupDlg::SaveOptions(const BackupOptions& options)
{
    m_options = options;
    ProfileFile profile(ProfilePath());
    WriteOptions(profile, m_options);
    SaveProfile(profile);
}

std::optional<std::string> CBackupDlg::UnopenedPasswordText() const
{
    if (m_strUnopenedPass.empty()) return std::nullopt;
    return "保存されているパスワードを開けません。" + SecretStore(SecretKeyPathFor(ProfilePath())).WhyUnopened() +
           "。\nパスワードを入力し直してください。";
}

void CBackupDlg::PinCertificate(const std::string& fingerprint)
{
    m_strCertificatePin = fingerprint;
    m_strPinnedServer = m_strServer;
    ProfileFile profile(ProfilePath());
    profile.WriteString(kServerSection, kCertificatePinKey, m_strCertificatePin);
    SaveProfile(profile);
}
