#include "control/BackupDlg.h"
#include "ftp/FtpFileFind.h"
#include "platform/LocalFileFind.h"
#include "platform/TextCodec.h"
#include "sync/NameSet.h"

namespace {
// Entries a backup never looks at: the dot entries, hidden ones, reserved device names, and
// all but folders, regular files and links to regular files. A linked folder could loop or
// leave the tree; a link that leads nowhere has nothing to send; a device, a socket or a
// named pipe has no content to keep (/dev/zero would be sent without end).
bool IsPassedOver(const LocalFileFind& finder)
{
    return finder.IsDots() || finder.IsHidden() || CBackupDlg::IsReservedName(finder.GetFileName()) ||
           !(finder.IsDirectory() || finder.IsRegularFile() || finder.IsLinkToFile());
}

// Whether a folder's listing holds anything a backup looks at. The walk's own listing is
// looked through and then started again: a second reading of a large folder would cost as
// much time and memory as the first.
bool HoldsAnythingBackedUp(LocalFileFind& finder)
{
    bool found = false;
    for (bool more = true; more && !found;) {
        more = finder.FindNextFile();
        found = !IsPassedOver(finder);
    }
    finder.Rewind();
    return found;
}

// Counts the levels of one walk, so that its top level is known.
class WalkLevel {
public:
    explicit WalkLevel(int& depth) : m_depth(depth) { ++m_depth; }
    ~WalkLevel() { --m_depth; }
    WalkLevel(const WalkLevel&) = delete;
    WalkLevel& operator=(const WalkLevel&) = delete;
    bool IsTop() const { return m_depth == 1; }

private:
    int& m_depth;
};

constexpr const char* kNameNotKept =
    "このサーバーはこの名前を送ったとおりに保存しません。ほかの名前の形式 (CODE、SJIS、UTF8) を選んでください。";

// Whether the folder's listing shows a file under exactly the name it was sent as. A server
// that keeps names in another code may turn two names into one, one overwriting the other;
// asking for the file by name could be turned the same way, the listing cannot.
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

// Log lines and boxes show the server path in UTF-8, as the user knows it.
std::string Shown(const CBackupDlg& dlg, const char* format, const std::string& serverPath)
{
    return std::string(format) + dlg.ShownServerPath(serverPath);
}
}  // namespace

int CBackupDlg::BackupFolder(int nPair, CFtpConnection* pConnection, const std::string& localFolder,
                             const std::string& serverFolder)
{
    if (m_nRunState != kRunRunning) return 0;
    const WalkLevel level(m_nBackupDepth);
    AppendLog(Shown(*this, "CheckDir ", serverFolder));

    if (!pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
        if (!CreateRemotePath(pConnection, EncodeName(serverFolder.c_str())) ||
            !pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
            MessageBox(Shown(*this, "CWD Error ", serverFolder));
            return 0;
        }
    }
    std::string listedDir;
    if (!pConnection->GetCurrentDirectory(listedDir)) {
        MessageBox(Shown(*this, "GWD Error ", serverFolder));
        return 0;
    }
    const std::string curDir = DecodeName(listedDir.c_str());

    CRemoteEntryArray table;
    if (!ReadRemoteDir(*pConnection, curDir, table, false)) return 0;

    // The server names of the local entries backed up here. Code page 932 has one code for
    // some pairs of characters ("〜" and "～"), so two local names can come to one server
    // name: the second would overwrite the first's copy. An entry that finds its counterpart
    // marks that row as seen, and only the others are kept here: a folder of a hundred
    // thousand unchanged files keeps no second copy of its names.
    NameSet namesWithoutRow;
    const auto isBackedUp = [&](std::string_view name) {
        return namesWithoutRow.Contains(name) ||
               table.AnyNamed(name, [](const RemoteEntry& row) { return row.m_bSeen != 0; });
    };
    LocalFileFind finder;
    bool more = finder.FindFile(localFolder);
    if (!more) {
        // A folder that cannot be listed (missing, unreadable) is not an empty one: taking it
        // for empty would remove the whole server copy in the removal pass.
        MessageBox("FindFile Error " + localFolder);
        return 0;
    }
    // An empty pair folder is more often a drive that is not mounted than a wish to empty
    // the server copy: that is asked first. No leaves the pair as it is, and the run goes on.
    if (level.IsTop() && table.GetSize() > 0 && !HoldsAnythingBackedUp(finder) &&
        !AskQuestion("ローカルフォルダ " + localFolder + " は空です。サーバーフォルダ " + ShownServerPath(serverFolder) +
                     " の中身をすべて削除しますか？"))
        return 1;
    while (m_nRunState == kRunRunning && more) {
        more = finder.FindNextFile();
        if (IsPassedOver(finder)) continue;

        const std::string loc = finder.GetFilePath();
        const std::optional<std::string> name = ServerNameOf(finder.GetFileName());
        if (!name || isBackedUp(*name)) {
            MessageBox("Name Error " + loc);
            return 0;
        }
        const std::string srv = curDir + "/" + *name;
        int i = FindRemoteEntry(table, *name);

        if (finder.IsDirectory()) {
            // In "CODE" mode a name not in encoded form may list a file beside its encoded
            // twin, the folder: that folder is the counterpart, whatever the listing order.
            for (int j = table.GetSize() - 1; i >= 0 && !table.ElementAt(i).m_bDirectory && j >= 0; --j)
                if (table.ElementAt(j).m_bDirectory && table.ElementAt(j).m_strName == *name) i = j;
            if (i >= 0 && table.ElementAt(i).m_bDirectory) {
                table.ElementAt(i).m_bSeen = 1;
            } else {
                namesWithoutRow.Insert(*name);
                if (i >= 0) {
                    const std::string filePath = table.ServerPathAt(i);
                    AppendLog(Shown(*this, "Remove ", filePath));
                    if (!pConnection->Remove(EncodeName(filePath.c_str()))) {
                        MessageBox(Shown(*this, "Remove Error ", filePath));
                        return 0;
                    }
                    table.RemoveAt(i);
                }
                AppendLog(Shown(*this, "CreateDirectory ", srv));
                if (!pConnection->CreateDirectory(EncodeName(srv.c_str())) &&
                    !CreateRemotePath(pConnection, EncodeName(srv.c_str()))) {
                    MessageBox(Shown(*this, "CreateDirectory Error ", srv));
                    return 0;
                }
            }
            if (!BackupFolder(nPair, pConnection, loc, srv)) return 0;
            PumpMessages();
            continue;
        }

        if (i >= 0 && table.ElementAt(i).m_bDirectory) {
            const std::string dirPath = table.ServerPathAt(i);
            AppendLog(Shown(*this, "RemoveDir ", dirPath));
            if (!RemoveRemoteTree(pConnection, EncodeName(dirPath.c_str()))) {
                MessageBox(Shown(*this, "RemoveDirectory Error ", dirPath));
                return 0;
            }
            table.RemoveAt(i);
            i = -1;
        }
        const std::int64_t localTime = finder.GetLastWriteTime();
        const std::uint64_t size = finder.GetLength();
        bool unchanged = false;
        if (i >= 0) {
            RemoteEntry& row = table.ElementAt(i);
            row.m_bSeen = 1;
            unchanged = row.m_nSize == size && ServerTimeCovers(row, localTime);
        } else {
            namesWithoutRow.Insert(*name);
        }
        if (unchanged) {
            AppendLog(Shown(*this, "Skip ", srv));
        } else {
            AppendLog(Shown(*this, "Copy ", srv));
            if (!UploadFile(pConnection, loc, EncodeName(srv.c_str()), size)) {
                // The server folder may have gone since it was listed: make it again, once.
                if (!CreateRemotePath(pConnection, EncodeName(curDir.c_str())) ||
                    !UploadFile(pConnection, loc, EncodeName(srv.c_str()), size)) {
                    MessageBox(Shown(*this, "PutFile Error ", srv));
                    return 0;
                }
            }
            if (!m_bNamesKeptChecked && m_nRunState == kRunRunning && !pConnection->IsDryRun()) {
                const std::string sentName = EncodeName(name->c_str());
                if (!IsAscii(sentName)) {
                    if (!ServerListsName(*pConnection, EncodeName(curDir.c_str()), sentName)) {
                        MessageBox(Shown(*this, "Name Error ", srv) + "\n" + kNameNotKept);
                        return 0;
                    }
                    m_bNamesKeptChecked = true;
                }
            }
        }
        m_nCheckedBytes += static_cast<std::int64_t>(size);
        UpdatePairProgress(nPair);
        PumpMessages();
    }
    finder.Close();

    if (m_nRunState == kRunRunning) {
        // In "CODE" mode a name not in encoded form ("a b" beside "a%20b") decodes like its
        // encoded twin, and both are addressed by the one re-encoded path: removing a row
        // named like a local entry would remove what was just backed up under that path.
        // From the last listed to the first; rows stay in the table.
        for (int i = table.GetSize() - 1; i >= 0; --i) {
            const RemoteEntry& row = table.ElementAt(i);
            if (!row.m_bSeen && !isBackedUp(row.m_strName)) {
                const std::string rowPath = table.ServerPathAt(i);
                if (row.m_bDirectory) {
                    AppendLog(Shown(*this, "RemoveDir ", rowPath));
                    if (!RemoveRemoteTree(pConnection, EncodeName(rowPath.c_str()))) {
                        MessageBox(Shown(*this, "RemoveDirectory Error ", rowPath));
                        return 0;
                    }
                } else {
                    AppendLog(Shown(*this, "Remove ", rowPath));
                    if (!pConnection->Remove(EncodeName(rowPath.c_str()))) {
                        MessageBox(Shown(*this, "Remove Error ", rowPath));
                        return 0;
                    }
                }
            }
            PumpMessages();
            if (m_nRunState != kRunRunning) break;
        }
    }
    return 1;
}
