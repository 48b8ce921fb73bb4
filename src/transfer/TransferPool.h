#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transfer/TransferFailure.h"

class CBackupDlg;
class CFtpConnection;

// One upload or download handed to the pool, with everything it needs to run on any of the
// pair's connections.
struct TransferJob {
    bool upload = true;
    std::string localPath;
    std::string serverPath;  // as sent to the server
    std::uint64_t size = 0;
    bool replaceReadOnly = false;
    // Made again before a failed transfer is tried once more: the server folder (as sent) of
    // an upload, the local folder of a download.
    std::string folder;
    // The walk's connection lists the server's exact times (MLSD): an upload keeps the file's
    // own time, on whichever connection it goes.
    bool serverListsExactTimes = false;
    // After a transfer that did not fail (the downloaded file given the server's time); on the
    // thread that ran it, so it touches nothing but the job's own file.
    std::function<void()> afterward;
};

struct TransferResult {
    bool failed = false;
    // The failure that ended the connection (or its data connections twice running): the
    // box to show in place of the step's own.
    std::optional<std::string> connectionFailure;
    TransferFailure why = TransferFailure::Unexplained;
    std::vector<std::string> logLines;  // "Abort Remove ..." of a stopped transfer
    bool completed = false;             // a file moved whole: its bytes count
    std::int64_t bytes = 0;
    std::int64_t startTick = 0;
    std::int64_t endTick = 0;
    bool timesSet = false;  // the connection has had a time set after an upload taken
};

// The pair's further connections, each logged in on a thread of its own and taking one job at
// a time: with the walk's own connection they are the run's N. Every thread reads only what
// stays put during the run (the settings, the run state, the speed limits, which are shared
// safely); what a transfer shows (its bar, log lines, counters) is handed back to the
// window's thread, which shows it.
class TransferPool {
public:
    // Logs helpers more connections in, with the certificate the walk's connection was found
    // with (nobody is asked again).
    TransferPool(CBackupDlg& dlg, int helpers);
    // Waits for the transfers under way (a stopped run's end their own way), then closes.
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // Hands the job, by the number it goes by, to a connection that is free; false when none is.
    bool TryStart(std::uint64_t id, TransferJob job);
    // Something other than a transfer a connection may do for the walk (a folder listed
    // ahead), run on that connection's thread: it touches nothing but the connection and what
    // it owns, and is true while the connection stays fit for more. Errands wait in the order
    // they came, and the first connection free takes the next, before any transfer.
    using Errand = std::function<bool(CFtpConnection&)>;
    void QueueErrand(std::uint64_t id, Errand errand);
    // Takes an errand back that no connection has begun: false once one has.
    bool WithdrawErrand(std::uint64_t id);
    std::size_t QueuedErrands() const;
    // The further connections asked for, those refused among them.
    std::size_t Helpers() const { return m_helpers.size(); }
    // The errands that ended since last asked, by their numbers; what each left is its own
    // to hand over.
    std::vector<std::uint64_t> TakeFinishedErrands();
    // Until an errand ends or waitMs pass.
    void WaitForErrand(int waitMs);
    // How many connections are under way with a job: one is free again soon.
    int Busy() const;
    // The results come in, in whatever order the transfers end.
    std::vector<std::pair<std::uint64_t, TransferResult>> TakeFinished();
    // Until a result comes or waitMs pass.
    void WaitForResult(int waitMs);
    // The file bar of a job under way: range and position.
    std::optional<std::pair<std::uint32_t, std::int64_t>> BarOf(std::uint64_t id) const;
    // Once every login has been answered and some were refused: the one log line that says
    // so, given once.
    std::optional<std::string> TakeLoginNote();

    // A job run on the walk's own connection, with the window's own file bar and pump; a
    // failure of that connection raises, as the walk's own transfers do.
    TransferResult RunHere(CFtpConnection& connection, const TransferJob& job);

private:
    struct Helper;
    void Serve(Helper& helper);
    // Makes the job's folder after its transfer failed: true when it is made, here or by
    // another connection since the run began (a creation refused as one that exists), or,
    // for a download's folder not there when the job began, by anyone since.
    bool MakeFolder(CFtpConnection& connection, const TransferJob& job, bool folderWasThere);

    CBackupDlg& m_dlg;
    int m_nWanted;  // the run's connections, the walk's own among them
    std::string m_strPin;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::uint64_t, TransferResult>> m_finished;
    std::deque<std::pair<std::uint64_t, Errand>> m_errands;  // not begun yet
    std::vector<std::uint64_t> m_finishedErrands;
    std::vector<std::unique_ptr<Helper>> m_helpers;
    int m_nLoginsAnswered = 0;
    std::string m_strRefusal;  // the first login refused, in the server's words
    bool m_bNoteGiven = false;
    bool m_bClosing = false;
    std::mutex m_foldersMutex;
    std::set<std::pair<bool, std::string>> m_madeFolders;  // (upload, job folder) made by a transfer
    // The pool is closing: a login still waited for is given up at once.
    std::atomic<bool> m_bEnding{false};
};
