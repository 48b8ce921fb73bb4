/*
 * Before a server file or folder is replaced or removed, it is renamed into a folder of the
 * current run beneath the pair's history folder, keeping its path relative to the pair. Run
 * folders are named by their UTC start time, and pruning reads a run's age back from that name, so
 * no other record of runs is kept. Moving aside and pruning share one connection and the name of
 * the current run, which pruning passes over.
 */
#include "sync/KeptVersions.h"

#include <algorithm>
#include <ctime>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "ftp/FtpFileFind.h"

namespace {
constexpr char kRunFormat[] = "%Y-%m-%dT%H%M%SZ";
constexpr std::size_t kRunNameLength = 18;  // "2027-01-02T053000Z"
constexpr std::int64_t kSecondsPerDay = 24 * 3600;

constexpr char kRenameRefused[] =
    "この項目を残せません。サーバーが名前の変更を受け付けないため、置き換えや削除の前の版を残せません。"
    "何も置き換えず、削除していません。\n"
    "版を残さずにバックアップするには、オプションの「置き換えた古い版を残す日数」を 0 にしてください"
    " (プロファイルの [History] KeepDays=0)。";
}  // namespace

// Gives an empty string when the time cannot be broken down. The fixed-width, year-first UTC form
// makes the order of names the order of time, which ListRuns sorts by.
std::string RunFolderName(std::int64_t utcSeconds)
{
    const std::time_t time = static_cast<std::time_t>(utcSeconds);
    std::tm fields{};
    char text[32] = "";
    if (gmtime_r(&time, &fields) != nullptr) std::strftime(text, sizeof text, kRunFormat, &fields);
    return text;
}

std::optional<std::int64_t> RunFolderStart(std::string_view name)
{
    if (name.size() != kRunNameLength) return std::nullopt;
    std::tm fields{};
    const std::string text(name);
    const char* end = strptime(text.c_str(), kRunFormat, &fields);
    if (end == nullptr || *end != '\0') return std::nullopt;
    // Only the program's own form: "2027-1-2T..." or a name with blanks is another folder.
    if (RunFolderName(timegm(&fields)) != text) return std::nullopt;
    return timegm(&fields);
}

std::string JoinServerPath(const std::string& folder, std::string_view name)
{
    return (folder.ends_with('/') ? folder : folder + "/") + std::string(name);
}

// m_strHistory is built from the member, as the parameter has been moved from by then;
// m_strPairFolder must stay declared ahead of it.
KeptVersions::KeptVersions(CBackupDlg& dlg, CFtpConnection& connection, std::string pairFolder, std::int64_t runStart)
    : m_dlg(dlg), m_connection(connection), m_strPairFolder(std::move(pairFolder)),
      m_strHistory(JoinServerPath(m_strPairFolder, kHistoryFolderName)), m_strRun(RunFolderName(runStart))
{
}

// With pair folder "/www", "/www/a/b.txt" becomes "a/b.txt" below the run's folder. A path outside
// the pair, or the pair's folder itself, gives nullopt and so cannot be moved aside.
std::optional<std::string> KeptVersions::KeptPathOf(const std::string& serverPath) const
{
    const std::string prefix = m_strPairFolder.ends_with('/') ? m_strPairFolder : m_strPairFolder + "/";
    if (!serverPath.starts_with(prefix)) return std::nullopt;
    std::string_view relative(serverPath);
    relative.remove_prefix(prefix.size());
    // The root's table names its rows "//name".
    while (relative.starts_with('/')) relative.remove_prefix(1);
    if (relative.empty()) return std::nullopt;
    return JoinServerPath(JoinServerPath(m_strHistory, m_strRun), relative);
}

bool KeptVersions::MoveAside(const std::string& serverPath)
{
    if (TryMoveAside(serverPath)) return true;
    SayCannotKeep(serverPath);
    return false;
}

bool KeptVersions::TryMoveAside(const std::string& serverPath)
{
    const std::optional<std::string> kept = KeptPathOf(serverPath);
    if (kept) {
        const std::string from = m_dlg.EncodeName(serverPath.c_str());
        const std::string to = m_dlg.EncodeName(kept->c_str());
        // The folders it goes into are made, from the history folder down, once the server has
        // taken the old name (RNFR) and refused the new one for want of them: a server that
        // cannot rename is left as it was.
        bool newNameRefused = false;
        bool moved = m_connection.Rename(from, to, &newNameRefused);
        const std::string parent = kept->substr(0, kept->rfind('/'));
        // Each parent is made at most once per object: insert yields false for one already tried,
        // and the refusal then stands. Whether making it worked is judged by the second rename
        // alone.
        if (!moved && newNameRefused && m_madeFolders.insert(parent).second) {
            m_dlg.CreateRemotePath(&m_connection, m_dlg.EncodeName(parent.c_str()));
            moved = m_connection.Rename(from, to);
        }
        if (moved) {
            m_dlg.AppendLog("Kept as " + m_dlg.ShownServerPath(*kept));
            return true;
        }
    }
    return false;
}

void KeptVersions::SayCannotKeep(const std::string& serverPath)
{
    m_dlg.MessageBox("Keep Error " + m_dlg.ShownServerPath(serverPath) + "\n" + m_connection.LastRenameRefusal() +
                     "\n\n" + kRenameRefused);
}

// Oldest first, and empty when the history folder cannot be entered. It changes the connection's
// current directory.
std::vector<std::string> KeptVersions::ListRuns()
{
    std::vector<std::string> runs;
    if (!m_connection.SetCurrentDirectory(m_dlg.EncodeName(m_strHistory.c_str()))) return runs;
    CFtpFileFind finder(m_connection);
    bool more = finder.FindFile();
    while (more) {
        // FindNextFile loads the entry read below and tells whether another follows, so the last
        // entry is still examined after it returns false.
        more = finder.FindNextFile();
        if (finder.IsDirectory() && RunFolderStart(finder.GetFileName())) runs.push_back(finder.GetFileName());
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

bool KeptVersions::RemoveRun(const std::string& run)
{
    const std::string path = JoinServerPath(m_strHistory, run);
    m_dlg.AppendLog("Prune " + m_dlg.ShownServerPath(path));
    if (m_dlg.RemoveRemoteTree(&m_connection, m_dlg.EncodeName(path.c_str()))) return true;
    m_dlg.AppendLog("Prune Error " + m_dlg.ShownServerPath(path));
    return false;
}

void KeptVersions::PruneOlderThan(int days, std::int64_t now)
{
    for (const std::string& run : ListRuns()) {
        if (run == m_strRun) continue;
        // The dereference relies on ListRuns returning only names that parse. With days 30, a run
        // exactly 30 days old stays and one a second older goes; a failed removal doesn't stop the
        // rest.
        if (*RunFolderStart(run) < now - days * kSecondsPerDay) RemoveRun(run);
    }
}

// Removes one run per call, so that a caller short of space can try again after each. A run that
// cannot be removed gives way to the next oldest; false means that none could be removed.
bool KeptVersions::PruneOldest()
{
    for (const std::string& run : ListRuns()) {
        if (run != m_strRun && RemoveRun(run)) return true;
    }
    return false;
}
