#include "sync/NamesKept.h"

#include <optional>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "ftp/FtpFileFind.h"
#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"

namespace {
constexpr const char* kNameNotKept =
    "このサーバーはこの名前を送ったとおりに保存しません。ほかの名前の形式 (CODE、SJIS、UTF8) を選び、"
    "新しい空のサーバーフォルダで始めてください。";

// What a server that cannot show a character lists in its place.
bool MayStandForUnlistedCharacters(std::string_view listedName) { return listedName.find('?') != std::string_view::npos; }

constexpr const char* kProbeNamePart = "\xE5\x90\x8D\xE5\x89\x8D";  // 名前 in UTF-8

// The probe's name holds the name it stands for, so the server meets the same bytes; a name
// too long to fit beside the decoration is stood for by a short one in the same code.
std::string ProbeName(const std::string& sentName)
{
    if (sentName.size() + kTemporaryNameDecoration <= kServerNameLimit) return NewTemporaryName(sentName);
    return NewTemporaryName(IsValidUtf8(sentName) ? kProbeNamePart : "\x96\xBC\x91\x4F");  // 名前 in code page 932
}
}  // namespace

bool ServerListsName(CFtpConnection& connection, const std::string& folder, const std::string& name)
{
    if (!connection.SetCurrentDirectory(folder)) return false;
    CFtpFileFind finder(connection);
    bool more = finder.FindFile();
    while (more) {
        more = finder.FindNextFile();
        if (finder.GetFileName() == name) return true;
    }
    return false;
}

NamesListed ProbeNamesListed(CFtpConnection& connection, const std::string& folder, const std::string& sentName)
{
    const std::string name = ProbeName(sentName);
    const std::string path = folder + "/" + name;
    if (!connection.CreateDirectory(path)) return NamesListed::Unknown;
    const bool listed = ServerListsName(connection, folder, name);
    // Left behind, it is a temporary entry: the next backup of the folder removes it, and a
    // restore never makes it.
    connection.RemoveDirectory(path);
    return listed ? NamesListed::AsSent : NamesListed::Otherwise;
}

bool CBackupDlg::MayStoreName(CFtpConnection& connection, const std::string& curDir, const std::string& name,
                              const std::string& srv)
{
    if (m_bNamesProbed) return true;
    const std::string sent = EncodeName(name.c_str());
    if (IsAscii(sent)) return true;
    // By the name to be stored, in its own code, even where the removal pass probed already.
    m_bNamesProbed = true;
    const std::string folder = EncodeName(curDir.c_str());
    m_namesListed = ProbeNamesListed(connection, folder, sent);
    if (m_namesListed != NamesListed::Otherwise) return true;
    MessageBox("Name Error " + ShownServerPath(srv) + "\n" + kNameNotKept);
    return false;
}

bool CBackupDlg::NameKeptAfterUpload(CFtpConnection& connection, const std::string& curDir, const std::string& name,
                                     const std::string& srv)
{
    if (m_bNamesKeptChecked || m_nRunState != kRunRunning) return true;
    const std::string sent = EncodeName(name.c_str());
    if (IsAscii(sent)) return true;
    if (!ServerListsName(connection, EncodeName(curDir.c_str()), sent)) {
        // The copy stands under whatever the server made of the name, which nothing would
        // find or remove again. The server turns the name of a removal the way it turned the
        // store's, so the same bytes reach it.
        if (connection.Remove(EncodeName(srv.c_str()))) AppendLog("Remove " + ShownServerPath(srv));
        MessageBox("Name Error " + ShownServerPath(srv) + "\n" + kNameNotKept);
        return false;
    }
    m_bNamesKeptChecked = true;
    return true;
}

bool CBackupDlg::PassesOverUnreachableRemoval(CFtpConnection& connection, const std::string& folder,
                                              std::string_view rowName, const std::string& path)
{
    if (!MayStandForUnlistedCharacters(rowName)) return false;
    // Such a server shows any character beyond ASCII so, in whatever code it came.
    if (!m_namesListed) m_namesListed = ProbeNamesListed(connection, EncodeName(folder.c_str()), kProbeNamePart);
    if (m_namesListed != NamesListed::Otherwise) return false;
    AppendLog("Not Removed (name not listed as stored) " + ShownServerPath(path));
    return true;
}

bool CBackupDlg::PassesOverUnreachableFetch(std::string_view rowName, const std::string& path)
{
    if (!MayStandForUnlistedCharacters(rowName)) return false;
    AppendLog("Not Restored (name not listed as stored) " + ShownServerPath(path));
    return true;
}

bool CBackupDlg::PassesOverUnreachableFolder(CFtpConnection& connection, std::string_view rowName,
                                             const std::string& path)
{
    if (!MayStandForUnlistedCharacters(rowName) || connection.SetCurrentDirectory(EncodeName(path.c_str())))
        return false;
    return PassesOverUnreachableFetch(rowName, path);
}
