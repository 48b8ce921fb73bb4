#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CBackupDlg;
class CFtpConnection;

// The kept versions of one pair on its server: every server file or folder a backup replaces
// or removes is moved, by one rename, into the pair folder's hidden history folder, under a
// folder named by the run's start in UTC and at its path relative to the pair's folder:
//
//   /backup/.marovinde-history/2027-01-02T053000Z/photos/a.jpg   (was /backup/photos/a.jpg)
//
// The walks never back up into the history folder, never remove it, and never restore it.
// Runs older than the profile's [History] KeepDays go at the start of each backup of the pair,
// and the oldest go one by one when the server is out of space.
inline constexpr char kHistoryFolderName[] = ".marovinde-history";

// "2027-01-02T053000Z": sortable, and never the same twice at a change of the clocks.
std::string RunFolderName(std::int64_t utcSeconds);
// The start of the run a folder of the history folder is named by; nothing for another name.
std::optional<std::int64_t> RunFolderStart(std::string_view name);
// A server path and a name (or relative path) joined; the root's paths start with "/".
std::string JoinServerPath(const std::string& folder, std::string_view name);

class KeptVersions {
public:
    // pairFolder: the pair's server folder as the server names it (decoded).
    KeptVersions(CBackupDlg& dlg, CFtpConnection& connection, std::string pairFolder, std::int64_t runStart);

    const std::string& HistoryFolder() const { return m_strHistory; }
    // The place in this run's folder of a server path under the pair's folder; nothing for
    // a path outside it.
    std::optional<std::string> KeptPathOf(const std::string& serverPath) const;

    // Moves a server file or folder (decoded path) into this run's folder and logs where it
    // went. False after a box naming the entry and the server's reply: nothing was moved.
    bool MoveAside(const std::string& serverPath);
    // The same without the box: false when nothing was moved.
    bool TryMoveAside(const std::string& serverPath);
    // The box of an entry that cannot be kept, with the server's reply to the last rename.
    void SayCannotKeep(const std::string& serverPath);

    // The runs of the history folder, oldest first (by name, which is by start).
    std::vector<std::string> ListRuns();
    // Removes the runs that began more than days before now, each logged.
    void PruneOlderThan(int days, std::int64_t now);
    // Removes the oldest run but this one, logged; false when there is none.
    bool PruneOldest();

private:
    bool RemoveRun(const std::string& run);

    CBackupDlg& m_dlg;
    CFtpConnection& m_connection;
    std::string m_strPairFolder;
    std::string m_strHistory;
    std::string m_strRun;
    std::set<std::string> m_madeFolders;  // of this run's folder, already made
};
