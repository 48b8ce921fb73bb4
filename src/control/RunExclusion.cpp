/*
 * Names what a run works on and takes one lock per name: the profile's first, then the server
 * folder's of each usable pair, in pair order. The first lock that cannot be had ends the attempt
 * with a text for the user. Nothing here gives back the locks taken before it; they stay with the
 * caller's RunLocks.
 */
#include "control/RunExclusion.h"

#include <climits>
#include <cstdlib>

#include "control/BackupDlg.h"
#include "ftp/FtpServerAddress.h"
#include "platform/AsciiCase.h"
#include "platform/RunLocks.h"

namespace {
constexpr char kAnotherRun[] = "ほかのバックアップまたは復元が実行中です。それが終わってから、もう一度実行してください。";

// One file has one lock however it is named.
std::string ProfileLockName(const std::string& profilePath)
{
    char resolved[PATH_MAX];
    const bool found = realpath(profilePath.c_str(), resolved) != nullptr;
    // A path that does not resolve, as when the file does not exist yet, is locked as spelled.
    return "profile\n" + (found ? std::string(resolved) : profilePath);
}

// One server folder has one lock whichever profile or scheme reaches it. A relative folder
// starts in the login's home, so it is that login's.
std::string ServerFolderLockName(const CBackupDlg& dlg, int nPair)
{
    const std::optional<FtpServerAddress> address = FtpServerAddress::Parse(dlg.m_strServer, 0);
    // Host names ignore case, so the lock name does too. Text that does not parse still gives a
    // name.
    const std::string server = AsciiLower(address ? address->Text() : dlg.m_strServer);
    std::string folder = dlg.m_strRemote[nPair];
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string login = folder.starts_with("/") ? std::string() : dlg.m_strUser;
    // For user ann, "/data/" gives an empty login line and "/data", while "data" gives "ann" and
    // "data".
    return "server\n" + server + "\n" + login + "\n" + folder;
}
}  // namespace

std::optional<std::string> LockOutOtherRuns(const CBackupDlg& dlg, RunLocks& locks)
{
    const auto take = [&locks](const std::string& name, const std::string& what) -> std::optional<std::string> {
        switch (locks.TakeLock(name)) {
        case RunLocks::Take::Held: return std::nullopt;
        case RunLocks::Take::Busy: return std::string(kAnotherRun) + "\n\n" + what;
        case RunLocks::Take::Failed: break;
        }
        return "ほかの実行と重ならないようにするロックを取れません: " + locks.Why();
    };
    const std::string profile = dlg.ProfilePath();
    if (auto busy = take(ProfileLockName(profile), "プロファイル " + profile)) return busy;
    for (int i = 0; i < kPairs; ++i) {
        if (!dlg.IsUsablePair(i)) continue;
        if (auto busy = take(ServerFolderLockName(dlg, i), "サーバー " + dlg.m_strServer + " のフォルダ " + dlg.m_strRemote[i]))
            return busy;
    }
    return std::nullopt;
}
