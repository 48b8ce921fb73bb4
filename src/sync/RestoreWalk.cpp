#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>

#include "control/BackupDlg.h"
#include "platform/LocalFileFind.h"
#include "platform/TextCodec.h"
#include "sync/NameSet.h"
#include "transfer/TemporaryName.h"

namespace {
// An instant as the questions show it: local time, two digits a field.
std::string FormatLocalTime(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    char text[32] = "";
    if (localtime_r(&time, &fields) != nullptr) std::strftime(text, sizeof text, "%y/%m/%d %H:%M:%S", &fields);
    return text;
}

std::string SignedDecimal(std::uint64_t size) { return std::to_string(static_cast<std::int64_t>(size)); }

std::string MissingOnServerQuestion(const std::string& loc)
{
    return "サーバーに存在しないファイルを削除しますか？\n\n" + loc;
}

std::string FileInPlaceOfFolderQuestion(const std::string& loc)
{
    return "サーバーに同名のファイルが存在します\nローカルのフォルダを削除しますか？\n\n" + loc;
}

std::string NewerFileQuestion(const RemoteEntry& row, std::uint64_t localSize, std::int64_t localTime,
                              const std::string& loc)
{
    return "サーバーより新しいファイルがあります\nローカルのファイルを削除して復元しますか？\n\n"
           "サーバー側 更新日時 " + FormatLocalTime(row.m_time) + " サイズ " + SignedDecimal(row.m_nSize) +
           "\nローカル側 更新日時 " + FormatLocalTime(localTime) + " サイズ " + SignedDecimal(localSize) +
           "\n\n" + loc;
}

// Which file a path leads to, if any; through a link, the file it points at, which is what a
// download replaces.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Gives a downloaded file the server's time, so that later runs find the two sides alike.
// A download that was stopped leaves in place whatever stood there before; that file keeps
// its own time, or a later run would take it for the server's copy.
void StampDownloadedFile(const std::string& path, const std::optional<FileIdentity>& before, std::int64_t time)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (before && before->device == info.st_dev && before->inode == info.st_ino) return;
    const timespec times[2] = {{static_cast<std::time_t>(time), 0}, {static_cast<std::time_t>(time), 0}};
    // A file whose times cannot be set is still restored; a later run merely asks about it.
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Code page 932 gives some characters two codes (0x879A and 0x81E6 are both "∵"), while a
// local name turns back into one of them only. A row listed under the other code is still
// the local entry's counterpart: it restores to the same local path.
// Plain ASCII reads the same in both code pages; only other names need converting to tell.

bool HasAnotherCode(const CBackupDlg& dlg, std::string_view serverName)
{
    if (IsAscii(serverName)) return false;
    const std::optional<std::string> shown = dlg.LocalForm(serverName);
    if (!shown) return false;
    const std::optional<std::string> back = dlg.ServerForm(*shown);
    return back && *back != serverName;
}

bool AnyRowHasAnotherCode(const CBackupDlg& dlg, const CRemoteEntryArray& table)
{
    for (int i = 0; i < table.GetSize(); ++i)
        if (HasAnotherCode(dlg, table.ElementAt(i).m_strName)) return true;
    return false;
}

// Two rows with one name (an encoded name beside its decoded twin) restore to one path.
bool AnyNameListedTwice(const CRemoteEntryArray& table)
{
    for (int i = 0; i < table.GetSize(); ++i)
        if (table.FindLast(table.ElementAt(i).m_strName) != i) return true;
    return false;
}

// Like FindRemoteEntry, by the local form of the rows' names.
int FindRowShownAs(const CBackupDlg& dlg, const CRemoteEntryArray& table, const std::string& localName)
{
    for (int i = table.GetSize() - 1; i >= 0; --i) {
        if (dlg.LocalForm(table.ElementAt(i).m_strName) == localName) return i;
    }
    return -1;
}

// A temporary copy that an upload left on the server is not restored: it is no file of the
// user's, and the next backup of the folder removes it.
void DropTemporaryUploads(CRemoteEntryArray& table)
{
    for (int i = table.GetSize() - 1; i >= 0; --i) {
        const RemoteEntry& row = table.ElementAt(i);
        if (!row.m_bDirectory && IsTemporaryName(row.m_strName)) table.RemoveAt(i);
    }
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRealFolder(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder the user agreed to have replaced by the server's file goes only once that file is
// here, fetched beside it under a temporary name. False after a box has been shown.
bool ReplaceFolderByDownload(CBackupDlg& dlg, CFtpConnection* pConnection, const std::string& serverPath,
                             const std::string& folder, std::uint64_t size)
{
    const std::string staged = NewLocalTemporaryPath(folder);
    if (!dlg.DownloadFile(pConnection, serverPath, staged, size)) {
        dlg.MessageBox("GetFile Error " + folder);
        return false;
    }
    if (!IdentityOf(staged)) return true;  // stopped: the folder stays as it is
    if (!dlg.DeleteLocalTree(folder)) {
        unlink(staged.c_str());
        return false;
    }
    if (rename(staged.c_str(), folder.c_str()) != 0) {
        unlink(staged.c_str());
        dlg.MessageBox("GetFile Error " + folder);
        return false;
    }
    return true;
}
}  // namespace

int CBackupDlg::RestoreFolder(int nPair, CFtpConnection* pConnection, const std::string& serverFolder,
                              const std::string& localFolder)
{
    if (m_nRunState != kRunRunning) return 0;
    AppendLog("CheckDir " + localFolder);

    if (!pConnection->SetCurrentDirectory(EncodeName(serverFolder.c_str()))) {
        MessageBox("CWD Error " + ShownServerPath(serverFolder));
        return 0;
    }
    std::string listedDir;
    if (!pConnection->GetCurrentDirectory(listedDir)) {
        MessageBox("GWD Error " + ShownServerPath(serverFolder));
        return 0;
    }
    const std::string curDir = DecodeName(listedDir.c_str());

    CRemoteEntryArray table;
    if (!ReadRemoteDir(*pConnection, curDir, table, true)) return 0;
    DropTemporaryUploads(table);
    const bool anotherCodeListed = AnyRowHasAnotherCode(*this, table);

    // Local names settled in this folder: kept as they are, or just written. A later row that
    // restores to one of them (a name listed twice, or under two codes) is not written over
    // it. Where no two rows restore to one path, a row's own mark says all there is, and a
    // folder of a hundred thousand files keeps no second copy of its names.
    const bool rowsMayShareAPath = anotherCodeListed || AnyNameListedTwice(table);
    NameSet settled;
    const auto settle = [&](const std::string& name) {
        if (rowsMayShareAPath) settled.Insert(name);
    };
    // Local files the user agreed to have replaced: they go only once their replacement is
    // complete, read-only or not.
    NameSet agreedToReplace;

    // Local pass: settle every local entry against the table, asking before anything goes.
    LocalFileFind finder;
    bool more = finder.FindFile(localFolder);
    if (!more && m_nRunState == kRunRunning && IsFolder(localFolder)) {
        // A folder that is there but cannot be listed is not an empty one: taking it for
        // empty would fetch every server file over what it holds, without a question.
        MessageBox("FindFile Error " + localFolder);
        return 0;
    }
    while (m_nRunState == kRunRunning && more) {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const std::string name = finder.GetFileName();
        if (finder.IsRegularFile() && IsTemporaryName(name)) {
            // A download of ours that a killed run left behind.
            const std::string loc = finder.GetFilePath();
            AppendLog("Remove " + loc);
            if (!DeleteLocalTree(loc)) return 0;
            continue;
        }
        if (finder.IsHidden()) continue;
        // A name the server cannot hold can match no row; it is left alone like a hidden entry.
        const std::optional<std::string> serverName = ServerNameOf(name);
        if (!serverName || IsReservedName(*serverName)) continue;

        const std::string loc = JoinLocalPath(localFolder, name);
        // A row is the entry's counterpart only if it restores to the entry's own path. Code
        // page 932 gives some pairs of characters one code ("〜" and "～" are both 0x8160,
        // which reads back as "～"): the other name of the pair is a file the server lacks.
        int i = FindRemoteEntry(table, *serverName);
        if (i >= 0 && !IsAscii(name) && LocalForm(table.ElementAt(i).m_strName) != name) i = -1;
        if (i < 0 && anotherCodeListed) i = FindRowShownAs(*this, table, name);
        if (i < 0) {
            if (AskQuestion(MissingOnServerQuestion(loc))) {
                AppendLog("Remove " + loc);
                if (!DeleteLocalTree(loc)) return 0;
            } else {
                settle(name);
            }
        } else if (finder.IsDirectory()) {
            RemoteEntry& row = table.ElementAt(i);
            if (row.m_bDirectory) {
                row.m_bSeen = 1;
            } else if (AskQuestion(FileInPlaceOfFolderQuestion(loc))) {
                // The folder goes once the server file is here to take its place.
                AppendLog("RemoveDir " + loc);
                agreedToReplace.Insert(name);
            } else {
                table.RemoveAt(i);
                settle(name);
            }
        } else {
            // A link is no folder here: it is compared as a file, by what it points at.
            RemoteEntry& row = table.ElementAt(i);
            const std::uint64_t localSize = finder.GetLength();
            const std::int64_t localTime = finder.GetLastWriteTime();
            if (row.m_nSize == localSize && ServerTimeCovers(row, localTime)) {
                row.m_bSeen = 1;
                settle(name);
            } else if (AskQuestion(NewerFileQuestion(row, localSize, localTime, loc))) {
                AppendLog("Remove " + loc);
                if (row.m_bDirectory) {
                    // A folder is made in the file's place at once; nothing is fetched for it.
                    if (!DeleteLocalTree(loc)) return 0;
                } else {
                    // The file goes once its replacement is complete.
                    agreedToReplace.Insert(name);
                }
            } else {
                row.m_bSeen = 1;
                settle(name);
            }
        }
        PumpMessages();
    }
    finder.Close();

    // Restore pass, from the last listed row to the first.
    if (m_nRunState != kRunRunning) return 1;
    for (int i = table.GetSize() - 1; i >= 0; --i) {
        const RemoteEntry& row = table.ElementAt(i);
        const std::optional<std::string> localName = LocalForm(row.m_strName);
        if (!localName) {
            MessageBox("Name Error " + ShownServerPath(table.ServerPathAt(i)));
            return 0;
        }
        const std::string loc = JoinLocalPath(localFolder, *localName);

        if (row.m_bDirectory) {
            if (!row.m_bSeen && mkdir(loc.c_str(), 0777) != 0 && !CreateLocalPath(loc)) {
                MessageBox("CreateDirectory Error " + loc);
                return 0;
            }
            // A kept link is no folder to restore into: what it points at lies outside the pair.
            if (IsSymbolicLink(loc)) {
                MessageBox("CreateDirectory Error " + loc);
                return 0;
            }
            if (!RestoreFolder(nPair, pConnection, table.ServerPathAt(i), loc)) return 0;
        } else {
            if (row.m_bSeen || settled.Contains(*localName)) {
                AppendLog("Skip " + loc);
            } else {
                AppendLog("Copy " + loc);
                const std::string serverPath = EncodeName(table.ServerPathAt(i).c_str());
                const std::optional<FileIdentity> before = IdentityOf(loc);
                const bool agreed = agreedToReplace.Contains(*localName);
                if (agreed && IsRealFolder(loc)) {
                    if (!ReplaceFolderByDownload(*this, pConnection, serverPath, loc, row.m_nSize)) return 0;
                } else if (!DownloadFile(pConnection, serverPath, loc, row.m_nSize, agreed) &&
                           (!CreateLocalPath(localFolder) ||
                            !DownloadFile(pConnection, serverPath, loc, row.m_nSize, agreed))) {
                    // A first download into a folder that is not there yet fails; the folder
                    // is then made and the download tried once more.
                    MessageBox("GetFile Error " + loc);
                    return 0;
                }
                const std::optional<FileIdentity> after = IdentityOf(loc);
                if (after && after != before) settle(*localName);
                if (row.m_nTimeSpan != kUnknownTimeSpan) StampDownloadedFile(loc, before, row.m_time);
            }
            m_nCheckedBytes += static_cast<std::int64_t>(row.m_nSize);
        }
        UpdatePairProgress(nPair);
        PumpMessages();
        if (m_nRunState != kRunRunning) break;
    }
    return 1;
}
