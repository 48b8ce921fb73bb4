/*
 * Runs file transfers on several server connections at once, each helper thread owning a session
 * of its own. TryStart hands a job to a free helper and QueueErrand leaves work for whichever is
 * free next; Serve carries both out and puts the outcome in a finished list, which the owner
 * empties with TakeFinished or TakeFinishedErrands. RunHere does the same kind of job on the
 * caller's own connection. One mutex guards helper states, queues and finished lists, and one
 * condition variable announces their changes. It is released while a transfer or an errand runs.
 */
#include "transfer/TransferPool.h"

#include <algorithm>
#include <chrono>

#include <sys/stat.h>

#include "control/BackupDlg.h"
#include "ftp/FtpServerClocks.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "platform/ConfigPaths.h"
#include "transfer/TransferContext.h"

namespace {
bool IsLocalFolder(const std::string& path)
{
    // stat follows links, so a link to a folder counts as one; a path that cannot be read does
    // not.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Runs job on connection, reporting to context: the walk's own rule, a failed transfer tried
// once more after its folder is made again (madeFolder, told whether a download's folder was
// there when the job began: made by this connection or, meanwhile, another or the walk).
void RunJob(TransferContext& context, CFtpConnection& connection, const TransferJob& job, TransferResult& result,
            const std::function<bool(bool)>& madeFolder)
{
    const bool folderWasThere = !job.upload && IsLocalFolder(job.folder);
    const auto once = [&] {
        return job.upload ? UploadWith(context, connection, job.localPath, job.serverPath, job.size, result.why)
                          : DownloadWith(context, connection, job.serverPath, job.localPath, job.size,
                                         job.replaceReadOnly, result.why);
    };
    // A transfer returns 0 when it failed. The second try runs only if madeFolder says the folder
    // is there now and was perhaps missing before; result.why is then handed to that try as well.
    const bool done = once() != 0 || (madeFolder(folderWasThere) && once() != 0);
    result.failed = !done;
    // Runs on the thread that made the transfer, and only after a success.
    if (done && job.afterward) job.afterward();
}

// A transfer on the walk's own connection: the window's file bar and pump, its bytes kept for
// the result like every other's.
class RecordingContext : public TransferContext {
public:
    RecordingContext(TransferContext& window, TransferResult& result) : m_window(window), m_result(result) {}
    void SetFileRange(std::uint32_t range) override { m_window.SetFileRange(range); }
    void SetFilePos(std::int64_t position) override { m_window.SetFilePos(position); }
    void Pump() override { m_window.Pump(); }
    bool Running() const override { return m_window.Running(); }
    void Log(const std::string& line) override { m_window.Log(line); }
    std::string ShownServerPath(std::string_view path) const override { return m_window.ShownServerPath(path); }
    // The elapsed time is dropped, as the result carries its own start and end ticks. The bytes
    // are not passed on to the window's context, so they are not added to the pair's counters
    // here.
    void Completed(std::int64_t, std::int64_t bytes) override
    {
        m_result.completed = true;
        m_result.bytes = bytes;
    }
    std::int64_t TickMs() const override { return m_window.TickMs(); }
    SpeedLimiter& UploadLimiter() override { return m_window.UploadLimiter(); }
    SpeedLimiter& DownloadLimiter() override { return m_window.DownloadLimiter(); }

private:
    TransferContext& m_window;
    TransferResult& m_result;
};
}  // namespace

namespace {
constexpr std::uint64_t kNoTransfer = ~std::uint64_t{0};  // a helper's errand has no file bar
}

// A helper goes from LoggingIn to Free or Gone, then between Free and Busy until it is Gone, which
// is final. The pool's mutex guards state, job and jobId. The two bar values are atomic because
// the running transfer writes them without that mutex while BarOf reads them.
struct TransferPool::Helper {
    enum class State { LoggingIn, Free, Busy, Gone };
    State state = State::LoggingIn;
    std::optional<std::pair<std::uint64_t, TransferJob>> job;
    std::uint64_t jobId = 0;
    std::atomic<std::uint32_t> barRange{0};
    std::atomic<std::int64_t> barPos{0};
    std::thread thread;
};

namespace {
// What a transfer on a helper's thread shows goes to the helper and the result; it never
// pumps the window, which is another thread's.
class HelperContext : public TransferContext {
public:
    HelperContext(CBackupDlg& dlg, std::atomic<std::uint32_t>& range, std::atomic<std::int64_t>& pos,
                  TransferResult& result)
        : m_dlg(dlg), m_range(range), m_pos(pos), m_result(result)
    {
    }
    void SetFileRange(std::uint32_t range) override { m_range = range; }
    void SetFilePos(std::int64_t position) override { m_pos = position; }
    void Pump() override {}
    bool Running() const override { return m_dlg.m_nRunState.load() == kRunRunning; }
    // Needs no lock: the result belongs to the helper's thread until Serve moves it into the
    // finished list.
    void Log(const std::string& line) override { m_result.logLines.push_back(line); }
    std::string ShownServerPath(std::string_view path) const override { return m_dlg.ShownServerPath(path); }
    void Completed(std::int64_t, std::int64_t bytes) override
    {
        m_result.completed = true;
        m_result.bytes = bytes;
    }
    std::int64_t TickMs() const override { return m_dlg.Environment().clock->TickMs(); }
    SpeedLimiter& UploadLimiter() override { return m_dlg.m_upLimiter; }
    SpeedLimiter& DownloadLimiter() override { return m_dlg.m_downLimiter; }

private:
    CBackupDlg& m_dlg;
    std::atomic<std::uint32_t>& m_range;
    std::atomic<std::int64_t>& m_pos;
    TransferResult& m_result;
};
}  // namespace

// The number wanted includes the walk's own connection, hence the 1 added. The pin is copied
// before a thread starts, so the helpers read the pool's copy and not the dialog's field.
TransferPool::TransferPool(CBackupDlg& dlg, int helpers)
    : m_dlg(dlg), m_nWanted(helpers + 1), m_strPin(dlg.m_strCertificatePin)
{
    for (int i = 0; i < helpers; ++i) m_helpers.push_back(std::make_unique<Helper>());
    for (const std::unique_ptr<Helper>& helper : m_helpers)
        helper->thread = std::thread([this, &helper = *helper] { Serve(helper); });
}

TransferPool::~TransferPool()
{
    // Ends a login still under way; without it the join below would have to wait for the login to
    // run its course.
    m_bEnding = true;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so that a helper about to sleep cannot miss it between its check
        // and its wait. A transfer or errand already running is finished first; a job or errand
        // not yet taken up is dropped.
        m_bClosing = true;
    }
    m_changed.notify_all();
    for (const std::unique_ptr<Helper>& helper : m_helpers) helper->thread.join();
}

void TransferPool::Serve(Helper& helper)
{
    CInternetSession session(m_dlg.Environment().appName);
    // What a listing reads as "now" (the year of a listed date), as on the walk's own connection.
    session.SetClock(*m_dlg.Environment().clock);
    // A stop ends every wait at once, as on the walk's own connection; so does the end of the
    // walk for a login still under way.
    bool loggingIn = true;  // this thread's own
    session.SetWaitHook([this, &loggingIn] {
        return m_dlg.m_nRunState.load() != kRunRunning || (m_bEnding && loggingIn);
    });
    // The certificate was judged (and, where the user trusted it, pinned) by the walk's login.
    session.SetCertificatePolicy(FtpCertificatePolicy{m_strPin, {}});
    // So was the host key, which a Yes recorded in the program's own file.
    SshHostKeyPolicy hostKeys;
    hostKeys.ownKnownHosts = KnownHostsFile(m_dlg.Environment().appName);
    session.SetHostKeyPolicy(std::move(hostKeys));
    CFtpConnection* connection = nullptr;
    try {
        connection = session.GetFtpConnection(m_dlg.m_strServer, m_dlg.m_strUser, m_dlg.m_strPassword, 0,
                                              m_dlg.m_bPassive != 0);
        if (const std::optional<ServerClocks> known = m_dlg.KnownServerClocks()) connection->UseKnownClocks(*known);
        m_dlg.AgreeNameCoding(*connection);
    } catch (const CInternetException& failure) {
        // Only the first refusal's words are kept, for the single line TakeLoginNote gives. The
        // login still counts as answered, or that line would never come.
        std::lock_guard lock(m_mutex);
        ++m_nLoginsAnswered;
        if (m_strRefusal.empty()) failure.GetErrorMessage(m_strRefusal);
        helper.state = Helper::State::Gone;
        m_changed.notify_all();
        return;
    }
    // From here the pool's end no longer breaks this session's waits, so a running transfer may
    // finish; a stop of the run still does.
    loggingIn = false;
    std::unique_lock lock(m_mutex);
    ++m_nLoginsAnswered;
    helper.state = Helper::State::Free;
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [&] { return m_bClosing || helper.job || !m_errands.empty(); });
        if (m_bClosing) break;
        // A job given to this helper goes before the queued errands.
        if (!helper.job) {
            // A free connection takes the next errand itself, whatever the window's thread is busy with.
            auto [id, errand] = std::move(m_errands.front());
            // Taken off the queue under the same lock that found it, so an errand is either
            // withdrawn or run, not both.
            m_errands.pop_front();
            helper.state = Helper::State::Busy;
            helper.jobId = kNoTransfer;
            lock.unlock();
            bool fit = false;
            try {
                // An exception leaving the thread's function would end the program. Caught here,
                // it leaves fit false and the helper is retired.
                fit = errand(*connection);
            } catch (...) {
                // What it left tells its owner it did not end its own way.
            }
            lock.lock();
            // The id is reported however the errand ended, so its owner does not wait in vain.
            m_finishedErrands.push_back(id);
            helper.state = fit ? Helper::State::Free : Helper::State::Gone;
            m_changed.notify_all();
            if (!fit) break;
            continue;
        }
        const auto [id, job] = std::move(*helper.job);
        // Emptied at once, or the wait above would find the same job again on the next round.
        helper.job.reset();
        lock.unlock();
        TransferResult result;
        connection->TakeListingFinding(job.serverListsExactTimes);
        HelperContext context(m_dlg, helper.barRange, helper.barPos, result);
        result.startTick = context.TickMs();
        bool connectionLost = false;
        const auto run = [&] { RunJob(context, *connection, job, result, [&](bool folderWasThere) { return MakeFolder(*connection, job, folderWasThere); }); };
        try {
            try {
                run();
            } catch (const CInternetException& ended) {
                // The server ended the session during the job: once more on a fresh login.
                if (!ended.IsSessionEnded() || !context.Running()) throw;
                std::string words;
                ended.GetErrorMessage(words);
                result.logLines.push_back("Login Again (" + words + ")");
                if (!connection->LogInAgain()) throw;
                m_dlg.AgreeNameCoding(*connection);
                // The first run may have set these before the session ended. Its log lines stay in
                // the result.
                result.failed = false;
                result.completed = false;
                run();
            }
        } catch (const CInternetException& failure) {
            std::string text;
            if (failure.GetErrorMessage(text)) {
                result.failed = true;
                result.connectionFailure = text;
            }
            // A failed data connection retires the helper too, even where the control connection
            // could still be used.
            connectionLost = !failure.IsConnectionUsable() || failure.IsDataConnectionFailure();
        }
        result.endTick = context.TickMs();
        result.timesSet = connection->SetTimesThisRun();
        lock.lock();
        // The result is stored and the state changed under one lock, so once Busy no longer counts
        // this helper its result is already there to take.
        m_finished.emplace_back(id, std::move(result));
        helper.state = connectionLost ? Helper::State::Gone : Helper::State::Free;
        m_changed.notify_all();
        if (connectionLost) break;
    }
    // Each break above leaves with the mutex held; closing the session under it would hold up the
    // other threads.
    lock.unlock();
    session.Close();
}

// Returns false when no helper is free, and nothing is queued then: the caller has to offer the
// job again or run it itself.
bool TransferPool::TryStart(std::uint64_t id, TransferJob job)
{
    std::lock_guard lock(m_mutex);
    for (const std::unique_ptr<Helper>& helper : m_helpers) {
        if (helper->state != Helper::State::Free) continue;
        // Marked here and not by the helper when it wakes, so a second call in between picks
        // another helper.
        helper->state = Helper::State::Busy;
        helper->jobId = id;
        // Cleared before the job shows as busy, or BarOf would give the last transfer's bar for
        // the new id.
        helper->barRange = 0;
        helper->barPos = 0;
        helper->job.emplace(id, std::move(job));
        m_changed.notify_all();
        return true;
    }
    return false;
}

// Errands wait in order of arrival until a helper is free. If all helpers are gone none will take
// them, and the owner can only withdraw them.
void TransferPool::QueueErrand(std::uint64_t id, Errand errand)
{
    std::lock_guard lock(m_mutex);
    m_errands.emplace_back(id, std::move(errand));
    m_changed.notify_all();
}

// True means the errand will not run. False means that a helper has already taken it, or that the
// id was not queued.
bool TransferPool::WithdrawErrand(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto queued = std::find_if(m_errands.begin(), m_errands.end(), [&](const auto& e) { return e.first == id; });
    if (queued == m_errands.end()) return false;
    m_errands.erase(queued);
    return true;
}

std::size_t TransferPool::QueuedErrands() const
{
    std::lock_guard lock(m_mutex);
    return m_errands.size();
}

std::vector<std::uint64_t> TransferPool::TakeFinishedErrands()
{
    std::lock_guard lock(m_mutex);
    // The exchange leaves the list empty, so each finished id is handed out once.
    return std::exchange(m_finishedErrands, {});
}

void TransferPool::WaitForErrand(int waitMs)
{
    std::unique_lock lock(m_mutex);
    // Returns at once if a finished errand is already waiting, else on the first one or when the
    // time is up. The caller learns which from TakeFinishedErrands.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !m_finishedErrands.empty(); });
}

// Counts errands as well as transfers, but not helpers still logging in.
int TransferPool::Busy() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_helpers.begin(), m_helpers.end(), [](const std::unique_ptr<Helper>& helper) {
        return helper->state == Helper::State::Busy;
    }));
}

std::vector<std::pair<std::uint64_t, TransferResult>> TransferPool::TakeFinished()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_finished, {});
}

void TransferPool::WaitForResult(int waitMs)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !m_finished.empty(); });
}

// Gives nothing once the transfer has ended, or for one that RunHere carries out.
std::optional<std::pair<std::uint32_t, std::int64_t>> TransferPool::BarOf(std::uint64_t id) const
{
    std::lock_guard lock(m_mutex);
    for (const std::unique_ptr<Helper>& helper : m_helpers)
        if (helper->state == Helper::State::Busy && helper->jobId == id)
            return std::pair{helper->barRange.load(), helper->barPos.load()};
    return std::nullopt;
}

std::optional<std::string> TransferPool::TakeLoginNote()
{
    std::lock_guard lock(m_mutex);
    // The note waits until every helper's login has been answered, so its count is not taken too
    // early, and it is given once.
    if (m_bNoteGiven || m_nLoginsAnswered < static_cast<int>(m_helpers.size()) || m_strRefusal.empty())
        return std::nullopt;
    m_bNoteGiven = true;
    // Starts at 1 for the walk's own connection. With three helpers and one refused, the note
    // reads "Connections 3 of 4" and the refusal.
    int accepted = 1;
    for (const std::unique_ptr<Helper>& helper : m_helpers)
        if (helper->state != Helper::State::Gone) ++accepted;
    return "Connections " + std::to_string(accepted) + " of " + std::to_string(m_nWanted) + ": " + m_strRefusal;
}

bool TransferPool::MakeFolder(CFtpConnection& connection, const TransferJob& job, bool folderWasThere)
{
    // One connection at a time: a folder another has just made is then refused here as one
    // that exists, and found made.
    std::lock_guard lock(m_foldersMutex);
    // The direction is part of the key, so a server folder and a local folder with the same path
    // are kept apart.
    const std::pair<bool, std::string> folder{job.upload, job.folder};
    if ((job.upload ? m_dlg.CreateRemotePath(&connection, job.folder) : m_dlg.CreateLocalPath(job.folder)) != 0)
        m_madeFolders.insert(folder);
    // True if this call or an earlier one made the folder, or if a download's folder was missing
    // when the job began and is there now. A local folder that was there all along and was not
    // made here gives false, and the transfer is not tried again.
    return m_madeFolders.contains(folder) || (!job.upload && !folderWasThere && IsLocalFolder(job.folder));
}

// Runs on the caller's thread and keeps it until the transfer ends. A connection failure is not
// caught here as it is in Serve: the exception goes to the caller, and no result is returned.
TransferResult TransferPool::RunHere(CFtpConnection& connection, const TransferJob& job)
{
    TransferResult result;
    const std::unique_ptr<TransferContext> window = WindowTransferContext(m_dlg);
    RecordingContext context(*window, result);
    result.startTick = context.TickMs();
    RunJob(context, connection, job, result, [&](bool folderWasThere) { return MakeFolder(connection, job, folderWasThere); });
    result.endTick = context.TickMs();
    return result;
}
