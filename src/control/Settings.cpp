#include <cstdio>
#include <string>

#include "control/BackupDlg.h"
#include "platform/ProfileFile.h"
#include "platform/SecretStore.h"

namespace {
constexpr char kServerSection[] = "Server";

std::string FolderSection(int nPair)
{
    char name[32];
    std::snprintf(name, sizeof name, "Folder%d", nPair);
    return name;
}
}  // namespace

void CBackupDlg::LoadSettings()
{
    const std::string path = ProfilePath();
    const ProfileFile profile(path);
    const SecretStore secrets(SecretKeyPathFor(path));

    m_strServer = profile.GetString(kServerSection, "Name", "");
    m_strUser = profile.GetString(kServerSection, "User", "");
    // A value that does not open is a password typed into the file by hand; it is used as it
    // stands and stored protected at the next save.
    m_strPassword = secrets.Unprotect(profile.GetString(kServerSection, "Pass", ""));
    m_nKanji = profile.GetInt(kServerSection, "Kanji", 0);
    m_bPassive = profile.GetInt(kServerSection, "Passive", 0);
    for (int i = 0; i < kPairs; ++i) {
        const std::string section = FolderSection(i);
        m_bCheck[i] = profile.GetInt(section, "Check", 0);
        m_strLocal[i] = profile.GetString(section, "Local", "");
        m_strRemote[i] = profile.GetString(section, "Remote", "");
    }
    UpdateData(false);
}

void CBackupDlg::SaveSettings()
{
    UpdateData(true);
    const std::string path = ProfilePath();
    // Read once, every key written in order, written back once: the file ends as it would
    // after one write per key.
    ProfileFile profile(path);
    const SecretStore secrets(SecretKeyPathFor(path));

    profile.WriteString(kServerSection, "Name", m_strServer);
    profile.WriteString(kServerSection, "User", m_strUser);
    // Never in the clear: when no key can be made the password is not stored at all.
    profile.WriteString(kServerSection, "Pass", secrets.Protect(m_strPassword).value_or(""));
    profile.WriteInt(kServerSection, "Kanji", m_nKanji);
    profile.WriteInt(kServerSection, "Passive", m_bPassive);
    for (int i = 0; i < kPairs; ++i) {
        const std::string section = FolderSection(i);
        profile.WriteInt(section, "Check", m_bCheck[i]);
        profile.WriteString(section, "Local", m_strLocal[i]);
        profile.WriteString(section, "Remote", m_strRemote[i]);
    }
    // Whether the write succeeds is not examined: a profile that cannot be written loses
    // this save, and the old file stays whole.
    profile.Save();
}
