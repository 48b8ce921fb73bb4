#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "ftp/InternetException.h"
#include "platform/TemporaryName.h"
#include "transfer/ResumeCheck.h"
#include "transfer/TransferContext.h"

namespace {
constexpr std::size_t kTransferChunk = 16384;
constexpr std::int64_t kMaxFileBarRange = 30000;

// A local read or write failed after the file was opened, or the copy was given up; it ends
// the transfer as an FTP failure does.
struct CopyFailure {
    TransferFailure why = TransferFailure::Unexplained;
};

// A failed local call, by its errno.
CopyFailure LocalFailure(int error)
{
    return {error == ENOSPC || error == EDQUOT ? TransferFailure::LocalDiskFull : TransferFailure::Unexplained};
}

// One POSIX descriptor of a local file, closed on destruction.
class LocalFile {
public:
    explicit LocalFile(int fd = -1) : m_fd(fd) {}
    ~LocalFile() { CloseQuietly(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Adopt(int fd)
    {
        CloseQuietly();
        m_fd = fd;
    }

    std::size_t Read(void* buffer, std::size_t count)
    {
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, count);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw LocalFailure(errno);
        }
    }

    void WriteAll(const void* data, std::size_t count)
    {
        const char* next = static_cast<const char*>(data);
        while (count > 0) {
            const ssize_t put = ::write(m_fd, next, count);
            if (put < 0) {
                if (errno == EINTR) continue;
                throw LocalFailure(errno);
            }
            next += put;
            count -= static_cast<std::size_t>(put);
        }
    }

    // A failing close can be the first report of a write that did not reach the disk.
    void Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (fd >= 0 && ::close(fd) != 0) throw LocalFailure(errno);
    }

    void CloseQuietly()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The hidden file a download is written to, beside its target, so that no partial copy ever
// stands under the target's name, even if the program is killed. It is removed unless it
// was renamed into place.
class PartFile {
public:
    ~PartFile() { Discard(); }

    // Created like any new file (mode 0666 less the umask), under a name nobody else holds.
    bool Create(const std::string& target)
    {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::string path = NewLocalTemporaryPath(target);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_file.Adopt(fd);
                m_strPath = path;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // The copy of a resumable download, by its name of the source's identity: continued from
    // leftBytes when it holds exactly that many (have says so), else started afresh.
    bool OpenResumable(const std::string& path, std::uint64_t leftBytes, std::uint64_t& have)
    {
        have = 0;
        if (leftBytes > 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            struct stat info {};
            if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_size) == leftBytes &&
                ::lseek(fd, static_cast<off_t>(leftBytes), SEEK_SET) == static_cast<off_t>(leftBytes)) {
                m_file.Adopt(fd);
                m_strPath = path;
                have = leftBytes;
                return true;
            }
            if (fd >= 0) ::close(fd);
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return false;
        m_file.Adopt(fd);
        m_strPath = path;
        return true;
    }

    // Back to an empty copy, when the server will not go on from where it ended.
    bool StartAfresh() { return ::ftruncate(m_file.Fd(), 0) == 0 && ::lseek(m_file.Fd(), 0, SEEK_SET) == 0; }

    // What came stays on the disk for the next run to continue.
    void Keep()
    {
        m_file.CloseQuietly();
        m_strPath.clear();
    }

    LocalFile& File() { return m_file; }

    void CommitTo(const std::string& target)
    {
        m_file.Close();
        if (::rename(m_strPath.c_str(), target.c_str()) != 0) throw LocalFailure(errno);
        m_strPath.clear();
    }

    void Discard()
    {
        m_file.CloseQuietly();
        if (!m_strPath.empty()) ::unlink(m_strPath.c_str());
        m_strPath.clear();
    }

private:
    static constexpr int kAttempts = 100;

    LocalFile m_file;
    std::string m_strPath;
};

// What a local file looked like when its upload began. Any change by the end means the copy
// sent may mix old and new content (or is already out of date): it is not put in place.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& info)
{
    return {info.st_dev, info.st_ino, info.st_size,
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Both the open file and the name it was opened by: a file rewritten in place changes its
// size or time, one saved over by a rename leaves the name to another file.
bool StillAsSent(int fd, const std::string& path, const FileStamp& sent)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && StampOf(opened) == sent && ::stat(path.c_str(), &named) == 0 &&
           StampOf(named) == sent;
}

// Server names are bytes of the server's coding, which cannot be cut here without knowing
// it; a name too long to keep whole in the temporary name is left out of it.

std::string ServerTemporaryPath(const std::string& serverPath)
{
    const std::size_t slash = serverPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : serverPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? serverPath : serverPath.substr(slash + 1);
    return folder + NewTemporaryName(name.size() + kTemporaryNameDecoration <= kServerNameLimit ? name : "");
}

// The file bar's range ends at no more than 30000, so a big file is counted in units of a
// power of two bytes.
std::int64_t FileBarDivisor(std::uint64_t size)
{
    std::uint64_t divisor = 1;
    while (size / divisor > static_cast<std::uint64_t>(kMaxFileBarRange)) divisor *= 2;
    return static_cast<std::int64_t>(divisor);
}

enum class CopyEnd { Complete, Stopped };

// A retrieve hands over whatever pieces the network delivered; a chunk is filled before it is
// written, so the bar and the pump take one step per chunk, not one per piece. Short only at
// the end of the source.
template <class ReadChunk>
std::size_t ReadWholeChunk(ReadChunk& readChunk, char* buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const std::size_t count = readChunk(buffer + filled, size - filled);
        if (count == 0) break;
        filled += count;
    }
    return filled;
}

// A wait for the speed limit, slept in slices short enough that the window keeps its
// rhythm and a stop is seen at once. False when the run was stopped.
constexpr std::int64_t kLimitSliceMs = 10;
bool WaitForTheLimit(TransferContext& context, const SpeedLimiter& limiter)
{
    for (std::int64_t wait = limiter.WaitMs(); wait > 0; wait = limiter.WaitMs()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, kLimitSliceMs)));
        context.Pump();
        if (!context.Running()) return false;
    }
    return true;
}

// Moves the source to the sink in chunks, driving the file bar and the window. The run state
// is looked at only after a chunk, so a stop already requested still lets the first chunk
// through, and the end of the source is seen only by the read after that test. Under a speed
// limit the chunks are the limiter's pieces, each sent when the limiter lets it go.
// A resumed transfer starts its bar at startAt, the bytes already there, and counts in bytes
// only what it moves.
template <class ReadChunk, class WriteChunk>
CopyEnd CopyInChunks(TransferContext& context, SpeedLimiter& limiter, std::uint64_t size, std::int64_t& bytes,
                     ReadChunk readChunk, WriteChunk writeChunk, std::uint64_t startAt = 0)
{
    const std::int64_t divisor = FileBarDivisor(size);
    context.SetFileRange(static_cast<std::uint32_t>(size / static_cast<std::uint64_t>(divisor)));
    const auto before = static_cast<std::int64_t>(startAt);
    if (before > 0) context.SetFilePos(before / divisor);
    char buffer[kTransferChunk];
    for (bool first = true;; first = false) {
        // A stop seen while the first chunk waits still lets it through, as without a limit.
        if (!WaitForTheLimit(context, limiter) && !first) return CopyEnd::Stopped;
        const std::size_t count = ReadWholeChunk(readChunk, buffer, limiter.PieceBytes(sizeof buffer));
        if (count == 0) return CopyEnd::Complete;
        writeChunk(buffer, count);
        limiter.Sent(count);
        bytes += static_cast<std::int64_t>(count);
        context.SetFilePos((before + bytes) / divisor);
        context.Pump();
        if (!context.Running()) return CopyEnd::Stopped;
    }
}

// The stop is what the user asked for: a server that fails while the partial copy is being
// let go of does not turn it into an error.
template <class Action>
void IgnoringFtpFailure(Action action)
{
    try {
        action();
    } catch (const CInternetException&) {
    }
}

// The end of a stopped download: the partial copy goes, and the log says so.
int StopDownload(TransferContext& context, PartFile& local, const std::string& localPath)
{
    local.Discard();
    context.Log("Abort Remove " + localPath);
    return 1;
}

// The window's own: the file bar, the pump and the log pane, and each completed file added
// to the pair's counters with the pair's average speed so far shown.
class DialogTransfer : public TransferContext {
public:
    explicit DialogTransfer(CBackupDlg& dialog) : m_dialog(dialog) {}

    void SetFileRange(std::uint32_t range) override { m_dialog.m_ctlFileBar.SetRange(range); }
    void SetFilePos(std::int64_t position) override { m_dialog.m_ctlFileBar.SetPos(position); }
    void Pump() override { m_dialog.PumpMessages(); }
    bool Running() const override { return m_dialog.m_nRunState.load() == kRunRunning; }
    void Log(const std::string& line) override { m_dialog.AppendLog(line); }
    std::string ShownServerPath(std::string_view serverPath) const override
    {
        return m_dialog.ShownServerPath(serverPath);
    }
    void Completed(std::int64_t elapsedMs, std::int64_t bytes) override
    {
        m_dialog.m_nTransferTicks += static_cast<std::int32_t>(elapsedMs);
        m_dialog.m_nTransferredBytes += bytes;
        ++m_dialog.m_nFilesCopied;
        if (m_dialog.m_nTransferTicks > 0) {
            const double bytesPerSecond =
                static_cast<double>(m_dialog.m_nTransferredBytes) * 1000.0 / m_dialog.m_nTransferTicks;
            m_dialog.m_edtSpeed.SetWindowText(m_dialog.FormatSize(static_cast<std::int64_t>(bytesPerSecond)));
        }
        m_dialog.PumpMessages();
    }
    std::int64_t TickMs() const override { return m_dialog.Environment().clock->TickMs(); }
    SpeedLimiter& UploadLimiter() override { return m_dialog.m_upLimiter; }
    SpeedLimiter& DownloadLimiter() override { return m_dialog.m_downLimiter; }

private:
    CBackupDlg& m_dialog;
};
}  // namespace

namespace {
// Where a download's copy goes, and what of the file it replaces the copy keeps.
struct DownloadTarget {
    std::string path;                    // the file replaced: localPath, or what a link there points at
    std::optional<struct stat> replaced;  // that file, if one is there
};

// A link stays a link: the copy replaces what it points at. A file replaced keeps its
// permission bits; a read-only one is not replaced unless the user agreed to that. Nothing
// when localPath holds anything but a file or a link to one.
std::optional<DownloadTarget> TargetOf(const std::string& localPath, bool replaceReadOnly)
{
    struct stat info {};
    if (::lstat(localPath.c_str(), &info) != 0) return DownloadTarget{localPath, std::nullopt};
    std::string path = localPath;
    if (S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(localPath.c_str(), nullptr);
        if (resolved == nullptr) return std::nullopt;
        path = resolved;
        std::free(resolved);
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    if ((info.st_mode & S_IWUSR) == 0 && !replaceReadOnly) return std::nullopt;
    return DownloadTarget{path, info};
}

// The owner, where this process may give it, and then the permission bits (a change of owner
// may clear the set-id bits) of the file replaced.
void KeepAttributesOf(const struct stat& replaced, int fd)
{
    // Where the owner is not ours to give, the copy stays this process's, as a new file would.
    [[maybe_unused]] const bool ownerKept = ::fchown(fd, replaced.st_uid, replaced.st_gid) == 0;
    ::fchmod(fd, replaced.st_mode & 07777);
}
}  // namespace

namespace {
// DataLost: the data connection failed before any of the file had come (the failure in
// dataFailure), which a fresh data connection may well mend; for a resumable download, at
// any point: what came is kept and continued. ResumeFailed: a continued copy did not come
// out at the listed size; it is gone, and the file is fetched afresh.
enum class DownloadEnd { Done, Stopped, Failed, DataLost, ResumeFailed };

// A server that keeps sending a file far past its listed size (twice it and 64 MiB more) is
// given up on: it would fill the disk.
constexpr std::uint64_t kListedSizeSlack = std::uint64_t{64} << 20;

std::uint64_t LongestDownload(std::uint64_t listedSize)
{
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    return listedSize > (kMost - kListedSizeSlack) / 2 ? kMost : 2 * listedSize + kListedSizeSlack;
}

// No download takes the last free space of the local disk: it stops short of a reserve of
// 1 % of the disk or 256 MiB, whichever is less. The free space is asked again only once
// what was written since may have reached the reserve, so a roomy disk is asked once a MiB.
class SpaceReserve {
public:
    explicit SpaceReserve(int fd) : m_fd(fd) {}

    // Raises before count bytes more would go into the reserve.
    void Take(std::size_t count)
    {
        if (m_headroom < count + kLookAgainWithin) Look();
        if (m_headroom < count) throw CopyFailure{TransferFailure::LocalDiskFull};
        m_headroom -= count;
    }

private:
    static constexpr std::uint64_t kLargestReserve = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kLookAgainWithin = std::uint64_t{1} << 20;

    void Look()
    {
        struct statvfs disk {};
        if (::fstatvfs(m_fd, &disk) != 0) {
            m_headroom = std::numeric_limits<std::uint64_t>::max();  // a full disk still fails the write
            return;
        }
        const std::uint64_t unit = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
        const std::uint64_t reserve = std::min<std::uint64_t>(disk.f_blocks * unit / 100, kLargestReserve);
        const std::uint64_t free = disk.f_bavail * unit;
        m_headroom = free > reserve ? free - reserve : 0;
    }

    int m_fd;
    std::uint64_t m_headroom = 0;  // bytes that may still be written before the reserve
};

// One retrieve of the server file into a new partial copy, put in the target's place only
// when complete.
DownloadEnd DownloadOnce(TransferContext& context, CFtpConnection& connection, const std::string& serverPath,
                         const std::string& localPath, const DownloadTarget& target, std::uint64_t size,
                         std::int64_t& bytes, std::optional<CInternetException>& dataFailure, TransferFailure& why,
                         const DownloadResume* resume)
{
    PartFile local;
    // Beside the file itself only: a link's target may lie elsewhere, where the plan did not look.
    const bool resumable = resume != nullptr && size >= kResumableSize && target.path == localPath;
    std::uint64_t have = 0;
    if (resumable ? !local.OpenResumable(resume->partPath, resume->leftBytes, have) : !local.Create(target.path)) {
        why = LocalFailure(errno).why;
        return DownloadEnd::Failed;
    }
    std::uint64_t received = 0;
    const std::uint64_t longest = LongestDownload(size);
    SpaceReserve reserve(local.File().Fd());
    try {
        std::unique_ptr<CInternetFile> server;
        if (have > 0) server = connection.OpenFileAt(serverPath, CFtpConnection::Access::Read, have);
        // A server that will not go on from there (no REST) sends the file whole.
        if (have > 0 && !server) {
            if (!local.StartAfresh()) throw LocalFailure(errno);
            have = 0;
        }
        if (!server) server = connection.OpenFile(serverPath, CFtpConnection::Access::Read);
        const CopyEnd end = CopyInChunks(
            context, context.DownloadLimiter(), size, bytes,
            [&](void* buffer, std::size_t count) {
                const std::size_t got = server->Read(buffer, count);
                received += got;
                if (have + received > longest) throw CopyFailure{TransferFailure::LongerThanListed};
                return got;
            },
            [&](const void* data, std::size_t count) {
                reserve.Take(count);
                local.File().WriteAll(data, count);
            },
            have);
        if (end == CopyEnd::Stopped) {
            IgnoringFtpFailure([&] { server->Close(); });
            StopDownload(context, local, localPath);
            return DownloadEnd::Stopped;
        }
        server->Close();
        // The server's file changed since the part before was fetched: the two do not belong
        // together.
        if (have > 0 && have + received != size) return DownloadEnd::ResumeFailed;
        if (target.replaced) KeepAttributesOf(*target.replaced, local.File().Fd());
        local.File().Close();
        local.CommitTo(target.path);
    } catch (const CopyFailure& failure) {
        why = failure.why;
        return DownloadEnd::Failed;
    } catch (const CInternetException& failure) {
        // Exit pressed while the server was waited for: the same stop, seen during the wait.
        if (failure.IsAbandoned()) {
            StopDownload(context, local, localPath);
            return DownloadEnd::Stopped;
        }
        // What a broken connection let through to a resumable copy is kept, to go on from.
        const bool broken = !failure.IsConnectionUsable() || failure.IsDataConnectionFailure();
        if (resumable && broken && have + received > 0) local.Keep();
        // A dead connection is the job's to report: every later step would fail on it too.
        if (!failure.IsConnectionUsable()) throw;
        if (failure.IsDataConnectionFailure() && (received == 0 || resumable)) {
            dataFailure = failure;
            return DownloadEnd::DataLost;
        }
        return DownloadEnd::Failed;
    }
    return DownloadEnd::Done;
}
}  // namespace

int DownloadWith(TransferContext& context, CFtpConnection& connection, const std::string& serverPath,
                 const std::string& localPath, std::uint64_t size, bool replaceReadOnly, TransferFailure& why,
                 const DownloadResume* resume)
{
    why = TransferFailure::Unexplained;
    const std::optional<DownloadTarget> target = TargetOf(localPath, replaceReadOnly);
    if (!target) return 0;
    // A server that stumbles over a data connection gets one more on a fresh port; one that
    // fails twice running cannot carry the job's transfers, and its own words end the job.
    std::optional<DownloadResume> goOn;  // after a break: from what the part holds now
    if (resume != nullptr) goOn = *resume;
    for (bool retried = false;; retried = true) {
        const std::int64_t startTick = context.TickMs();
        std::int64_t bytes = 0;
        std::optional<CInternetException> dataFailure;
        switch (DownloadOnce(context, connection, serverPath, localPath, *target, size, bytes, dataFailure, why,
                             goOn ? &*goOn : nullptr)) {
        case DownloadEnd::Done:
            context.Completed(context.TickMs() - startTick, bytes);
            return 1;
        case DownloadEnd::Stopped:
            return 1;
        case DownloadEnd::Failed:
            return 0;
        case DownloadEnd::DataLost:
            if (retried) throw *dataFailure;
            if (goOn) {
                struct stat part {};
                goOn->leftBytes = ::stat(goOn->partPath.c_str(), &part) == 0 ? static_cast<std::uint64_t>(part.st_size) : 0;
            }
            break;
        case DownloadEnd::ResumeFailed:
            if (!goOn || goOn->leftBytes == 0) return 0;
            goOn->leftBytes = 0;
            break;
        }
    }
}

namespace {
// DataLost: the data connection failed (the failure in dataFailure), which a fresh data
// connection may well mend. What reached the server went to the temporary name and is thrown
// away, so the file is sent whole once more; a resumable one's stays, and is continued.
// ResumeFailed: a continued copy did not come out whole; it is gone, and the file is sent
// afresh. CutShort: the server holds fewer (or more) bytes under the temporary name than were
// sent, though it said the store was complete; the copy is gone and the old one stays.
// RenameRefused: the server has just said it renames nothing; the file goes once more,
// straight to its name. OutOfSpace: the server had no room for it (452, 552). Refused: the
// versions kept cannot be (the old copy could not be moved aside, or the server renames
// nothing); the box has been shown.
enum class StoreEnd {
    Stored, Stopped, Changed, Failed, DataLost, RenameRefused, OutOfSpace, Refused, ResumeFailed, CutShort
};

// How a store reaches the file's name on the server: through a temporary name that is renamed
// onto it once the copy is complete, so a failed or stopped upload leaves the previous copy
// as it was; or, on a server that renames nothing, straight onto the name, as the Part's
// uploads went. Every upload's way is decided here.
enum class StoreRoute { ThroughTemporaryName, Direct };

StoreRoute RouteOf(const CFtpConnection& connection)
{
    return connection.RenamesFiles() ? StoreRoute::ThroughTemporaryName : StoreRoute::Direct;
}

constexpr const char* kUploadsNotAtomic =
    "Not Atomic: this server does not rename files (RNFR), so uploads to it are stored straight under their "
    "names; a failed or stopped upload leaves a partial copy there";

// Where a resumable upload goes on from: the bytes of the copy a broken upload left, when
// the server confirms them (its size, and its hash where it offers one) and they are fewer
// than the file's; else 0. listedSize stands in where the server does not tell a size.
std::uint64_t ResumeOffset(CFtpConnection& connection, const std::string& temporaryPath, std::uint64_t listedSize,
                           int fd, std::uint64_t fileSize)
{
    const std::uint64_t there = connection.GetFileSize(temporaryPath).value_or(listedSize);
    if (there == 0 || there >= fileSize) return 0;
    if (!ServerCopyStartsLike(connection, temporaryPath, fd, there)) return 0;
    return there;
}

// The server copy gets the local file's own time, where the listing shows it to the second:
// later runs then compare the file's time with itself, whatever the server's clock says, and
// a restore gives the file back its time. To the minute, the upload's moment stays, or every
// file would look the same age as its copy and be sent again. A server that refuses the time
// still holds the upload.
std::optional<std::int64_t> TimeToKeep(const CFtpConnection& connection, const FileStamp& sent)
{
    if (!connection.ListsExactTimes()) return std::nullopt;
    // Whole seconds, as the local listing reads the file's time (rounded down, before 1970 too).
    constexpr std::int64_t kNsPerSecond = 1000000000;
    const std::int64_t ns = sent.modifiedNs;
    return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

// How putting a complete temporary copy in the file's place ended.
enum class PlaceEnd { Placed, SizeDiffers, Refused };

// For a server that will not rename onto an existing file: the old copy is renamed aside to a
// temporary name of its own, the new one onto the name, and the old one removed, so the server
// holds one of the two under some name at every moment. A rename onto the name refused puts
// the old copy back; a move aside refused leaves it where it is. An aside copy the server will
// not delete is a leftover like any other temporary copy, taken by a later backup.
PlaceEnd ReplaceThroughAside(TransferContext& context, CFtpConnection& connection, const std::string& temporaryPath,
                             const std::string& serverPath)
{
    const std::string asidePath = ServerTemporaryPath(serverPath);
    if (!connection.Rename(serverPath, asidePath)) return PlaceEnd::Refused;
    if (!connection.Rename(temporaryPath, serverPath)) {
        connection.Rename(asidePath, serverPath);
        return PlaceEnd::Refused;
    }
    if (!connection.Remove(asidePath)) context.Log(kNotRemovedByServer + context.ShownServerPath(asidePath));
    return PlaceEnd::Placed;
}

// Closes the store (its data all sent) and puts the temporary copy in the file's place, once
// the server holds every byte sent
// under the temporary name (sentBytes; a server may answer 226 for a store it cut short, and
// one may take REST and still write from the start), with the file's time where it is kept
// (set on the copy before the rename, so a refused rename leaves the old copy's time alone).
// Where the server will not rename onto an existing file, ReplaceThroughAside does it in
// steps, and only when it is the new name the server refused: a server that cannot rename at
// all keeps the old copy. With kept versions (beforeReplacing) the old copy is moved aside
// first, once the copy is known whole; a refusal to do so is Refused too.
PlaceEnd PlaceIntoName(TransferContext& context, CFtpConnection& connection, CInternetFile& store,
                       const std::string& temporaryPath, const std::string& serverPath, std::uint64_t sentBytes,
                       const FileStamp& sent, const UploadHooks* hooks, bool& movedAside)
{
    movedAside = true;
    std::optional<std::uint64_t> expectedSize = sentBytes;
    CInternetFile* closing = &store;
    if (hooks != nullptr && hooks->beforeReplacing) {
        store.Close();
        closing = nullptr;
        // Nothing may come between the rename's two halves, so the copy is proved whole first.
        const std::optional<std::uint64_t> held = connection.GetFileSize(temporaryPath);
        if (held && *held != sentBytes) return PlaceEnd::SizeDiffers;
        movedAside = hooks->beforeReplacing();
        if (!movedAside) return PlaceEnd::Refused;
        expectedSize.reset();
    }
    bool sizeDiffers = false;
    bool newNameRefused = false;
    if (connection.RenameChecked(temporaryPath, serverPath, expectedSize, TimeToKeep(connection, sent), sizeDiffers,
                                 &newNameRefused, closing))
        return PlaceEnd::Placed;
    if (sizeDiffers) return PlaceEnd::SizeDiffers;
    return newNameRefused ? ReplaceThroughAside(context, connection, temporaryPath, serverPath) : PlaceEnd::Refused;
}

// The end of a stopped store: what reached the name stored to goes, and the log says so.
StoreEnd StopStore(TransferContext& context, CFtpConnection& connection, const std::string& storedPath)
{
    IgnoringFtpFailure([&] { connection.Remove(storedPath); });
    context.Log("Abort Remove " + context.ShownServerPath(storedPath));
    return StoreEnd::Stopped;
}

// One sending of the local file: to a temporary name beside serverPath, renamed onto it only
// when the store is complete and the local file is still as it was when the store began.
// Whatever else happens, the temporary copy is removed and the server's previous copy stays.
// Where the server renames nothing (RouteOf), straight to serverPath.
// A large file the plan gave a resumable name (resume) goes there, and that copy stays on
// the server when the data connection breaks; with mayResume, the copy found there is
// continued (resumeListedSize: its size in the listing, 0 when unknown), as long as the file
// is still the one the name was made for.
StoreEnd StoreOnce(TransferContext& context, CFtpConnection& connection, const std::string& localPath,
                   const std::string& serverPath, std::uint64_t size, std::int64_t& bytes,
                   std::optional<CInternetException>& dataFailure, const UploadHooks* hooks,
                   const UploadResume* resume, bool mayResume, std::uint64_t resumeListedSize)
{
    // Not blocking on open: a named pipe that took a file's place must not hang the run.
    LocalFile local(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (!local.IsOpen() || ::fstat(local.Fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return StoreEnd::Failed;
    const FileStamp sent = StampOf(opened);

    const bool direct = RouteOf(connection) == StoreRoute::Direct;
    // A store straight to the name would replace the old copy with nothing kept.
    const bool keeping = hooks != nullptr && hooks->cannotKeep;
    if (direct && keeping) {
        hooks->cannotKeep();
        return StoreEnd::Refused;
    }
    const auto fileSize = static_cast<std::uint64_t>(opened.st_size);
    // Straight to the name there is no copy of our own to go on from.
    const bool resumable = !direct && resume != nullptr && fileSize >= kResumableSize;
    const std::string temporaryPath =
        direct ? serverPath : resumable ? resume->temporaryPath : ServerTemporaryPath(serverPath);
    // A file changed since the name was made for it is another source: sent afresh.
    mayResume = mayResume && resumable && fileSize == size && StampOf(opened).modifiedNs == resume->sourceTimeNs;
    bool storeBegun = false;
    std::unique_ptr<CInternetFile> server;
    try {
        const std::uint64_t offset =
            mayResume ? ResumeOffset(connection, temporaryPath, resumeListedSize, local.Fd(), fileSize) : 0;
        if (offset > 0 && ::lseek(local.Fd(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset))
            server = connection.OpenFileAt(temporaryPath, CFtpConnection::Access::Write, offset);
        // A server that will not go on from there (no REST for STOR) is sent the file whole.
        const std::uint64_t startAt = server ? offset : 0;
        if (!server) {
            if (::lseek(local.Fd(), 0, SEEK_SET) != 0) return StoreEnd::Failed;
            server = connection.OpenFile(temporaryPath, CFtpConnection::Access::Write);
        }
        storeBegun = true;
        const CopyEnd end = CopyInChunks(
            context, context.UploadLimiter(), size, bytes, [&](void* buffer, std::size_t count) { return local.Read(buffer, count); },
            [&](const void* data, std::size_t count) { server->Write(data, count); }, startAt);
        if (end == CopyEnd::Stopped) {
            local.CloseQuietly();
            IgnoringFtpFailure([&] { server->Close(); });
            return StopStore(context, connection, temporaryPath);
        }
        // Every byte sent has been read: the file is judged now, before the store's end.
        const bool unchanged = StillAsSent(local.Fd(), localPath, sent);
        local.Close();
        const bool placing = unchanged && !direct;
        if (!placing) server->Close();
        if (direct) {
            if (!unchanged) return StoreEnd::Changed;
            if (const std::optional<std::int64_t> time = TimeToKeep(connection, sent))
                connection.SetFileTime(serverPath, *time);
            return StoreEnd::Stored;
        }
        bool movedAside = true;
        const PlaceEnd placed =
            unchanged ? PlaceIntoName(context, connection, *server, temporaryPath, serverPath,
                                      startAt + static_cast<std::uint64_t>(bytes), sent, hooks, movedAside)
                      : PlaceEnd::Refused;
        if (placed == PlaceEnd::Placed) return StoreEnd::Stored;
        IgnoringFtpFailure([&] { connection.Remove(temporaryPath); });
        if (placed == PlaceEnd::SizeDiffers) return startAt > 0 ? StoreEnd::ResumeFailed : StoreEnd::CutShort;
        if (!movedAside) return StoreEnd::Refused;
        if (RouteOf(connection) == StoreRoute::Direct && keeping) {
            hooks->cannotKeep();
            return StoreEnd::Refused;
        }
        if (RouteOf(connection) == StoreRoute::Direct) {
            context.Log(kUploadsNotAtomic);  // once per connection, so once per pair
            return StoreEnd::RenameRefused;
        }
        return unchanged ? StoreEnd::Failed : StoreEnd::Changed;
    } catch (const CopyFailure&) {
    } catch (const CInternetException& failure) {
        // A store refused after its data went ahead of the reply left nothing, as one refused at once.
        if (server && server->CommandRefused()) storeBegun = false;
        // Exit pressed while the server was waited for: the same stop, seen during the wait.
        if (failure.IsAbandoned()) return StopStore(context, connection, temporaryPath);
        // A dead connection is the job's to report: every later step would fail on it too.
        // What it leaves under the temporary name goes with the folder's next backup.
        if (!failure.IsConnectionUsable()) throw;
        if (failure.IsDataConnectionFailure()) dataFailure = failure;
        if (failure.IsOutOfSpace()) {
            if (storeBegun && !direct) IgnoringFtpFailure([&] { connection.Remove(temporaryPath); });
            return StoreEnd::OutOfSpace;
        }
    }
    // A partial direct store stays, as the Part's uploads left one: its size differs, so the
    // next backup sends the file again. What a broken data connection let through to a
    // resumable copy is kept, to go on from.
    if (storeBegun && !direct && !(resumable && dataFailure)) IgnoringFtpFailure([&] { connection.Remove(temporaryPath); });
    return dataFailure ? StoreEnd::DataLost : StoreEnd::Failed;
}
}  // namespace

int UploadWith(TransferContext& context, CFtpConnection& connection, const std::string& localPath,
               const std::string& serverPath, std::uint64_t size, TransferFailure& why, const UploadHooks* hooks,
               const UploadResume* resume)
{
    // A file that changes while it is sent is sent once more; one that changes again fails.
    // A server that stumbles over a data connection gets one more on a fresh port; one that
    // fails twice running cannot carry the job's transfers, and its own words end the job.
    why = TransferFailure::Unexplained;
    bool changedOnce = false;
    bool retried = false;
    bool mayResume = resume != nullptr && resume->leftBytes > 0;
    std::uint64_t listedSize = resume != nullptr ? resume->leftBytes : 0;
    for (;;) {
        const std::int64_t startTick = context.TickMs();
        std::int64_t bytes = 0;
        std::optional<CInternetException> dataFailure;
        switch (StoreOnce(context, connection, localPath, serverPath, size, bytes, dataFailure, hooks, resume, mayResume,
                          listedSize)) {
        case StoreEnd::Stored:
            context.Completed(context.TickMs() - startTick, bytes);
            return 1;
        case StoreEnd::Stopped:
            return 1;
        case StoreEnd::Failed:
            return 0;
        case StoreEnd::CutShort:
            why = TransferFailure::ServerCopyShort;
            return 0;
        case StoreEnd::Changed:
            if (changedOnce) {
                why = TransferFailure::SourceChanged;
                return 0;
            }
            changedOnce = true;
            break;
        case StoreEnd::DataLost:
            if (retried) throw *dataFailure;
            retried = true;
            // A resumable copy goes on from what reached the server, as the server counts it.
            mayResume = true;
            listedSize = 0;
            break;
        case StoreEnd::ResumeFailed:
            if (!mayResume) return 0;
            mayResume = false;
            break;
        case StoreEnd::RenameRefused:
            break;
        case StoreEnd::OutOfSpace:
            // As long as room can be made, the file is tried again.
            if (hooks == nullptr || !hooks->makeRoom || !hooks->makeRoom()) {
                why = TransferFailure::ServerFull;
                return 0;
            }
            break;
        case StoreEnd::Refused:
            return 0;
        }
    }
}

std::unique_ptr<TransferContext> WindowTransferContext(CBackupDlg& dialog)
{
    return std::make_unique<DialogTransfer>(dialog);
}

int CBackupDlg::UploadFile(CFtpConnection* pConnection, const std::string& localPath,
                           const std::string& serverPath, std::uint64_t size, const UploadHooks* hooks,
                           const UploadResume* resume)
{
    DialogTransfer context(*this);
    return UploadWith(context, *pConnection, localPath, serverPath, size, m_lastTransferFailure, hooks, resume);
}

int CBackupDlg::DownloadFile(CFtpConnection* pConnection, const std::string& serverPath,
                             const std::string& localPath, std::uint64_t size, bool replaceReadOnly,
                             const DownloadResume* resume)
{
    DialogTransfer context(*this);
    return DownloadWith(context, *pConnection, serverPath, localPath, size, replaceReadOnly, m_lastTransferFailure,
                        resume);
}

const char* TransferFailureReason(TransferFailure failure)
{
    switch (failure) {
    case TransferFailure::SourceChanged: return "送信中にローカルのファイルが変更されました。";
    case TransferFailure::LocalDiskFull: return "ローカルのディスクがいっぱいです。前のファイルはそのまま残っています。";
    case TransferFailure::ServerCopyShort: return "サーバーが受け取った大きさが送った大きさと違います。サーバーの前のファイルはそのまま残っています。";
    case TransferFailure::ServerFull: return "サーバーの空き容量が足りません。";
    case TransferFailure::LongerThanListed: return "サーバーのファイルが一覧の大きさを大きく超えて続いたため、受信をやめました。";
    case TransferFailure::Unexplained: break;
    }
    return nullptr;
}

std::string CBackupDlg::TransferFailureBox(const std::string& text) const
{
    return TransferFailureBox(text, m_lastTransferFailure);
}

std::string CBackupDlg::TransferFailureBox(const std::string& text, TransferFailure why)
{
    const char* reason = TransferFailureReason(why);
    return reason == nullptr ? text : text + "\n" + reason;
}
