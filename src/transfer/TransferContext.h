#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/TransferFailure.h"
#include "transfer/UploadHooks.h"

class CBackupDlg;
class CFtpConnection;
class SpeedLimiter;

// What one file transfer needs of the run it belongs to: where its progress goes, whether the
// run goes on, its log, its counters and its speed limits. The dialog gives its own (the file
// bar, the pump, the log pane); a transfer on another connection's thread gets one that keeps
// all that for the window's thread to show (transfer/TransferPool).
class TransferContext {
public:
    virtual ~TransferContext() = default;

    virtual void SetFileRange(std::uint32_t range) = 0;
    virtual void SetFilePos(std::int64_t position) = 0;
    // Lets the window take its pending input, where it runs on the window's thread.
    virtual void Pump() = 0;
    // False once the run is to stop.
    virtual bool Running() const = 0;
    virtual void Log(const std::string& line) = 0;
    virtual std::string ShownServerPath(std::string_view serverPath) const = 0;
    // A file moved whole: its bytes and the milliseconds it took.
    virtual void Completed(std::int64_t elapsedMs, std::int64_t bytes) = 0;
    virtual std::int64_t TickMs() const = 0;
    virtual SpeedLimiter& UploadLimiter() = 0;
    virtual SpeedLimiter& DownloadLimiter() = 0;
};

// The log line for a temporary copy of ours the server will not delete: it blocks nothing,
// and a later backup's removal pass tries again.
inline constexpr const char* kNotRemovedByServer = "Not Removed (the server will not delete it) ";

// Where a large upload goes so that a broken one can be continued (FolderPlan::ResumeSpot).
struct UploadResume {
    std::string temporaryPath;    // server form, beside the file
    std::uint64_t leftBytes = 0;  // listed there, to go on from; 0: start afresh
    std::int64_t sourceTimeNs = 0;  // the local file's time the name was made for, in nanoseconds
};

// Where a large download writes so that a broken one can be continued.
struct DownloadResume {
    std::string partPath;         // beside the local file
    std::uint64_t leftBytes = 0;  // what a broken download left there, to go on from; 0: afresh
};

// The transfers of CBackupDlg::UploadFile and DownloadFile, with the same results and
// failures, reporting to context; why says what is known of a failure.
int UploadWith(TransferContext& context, CFtpConnection& connection, const std::string& localPath,
               const std::string& serverPath, std::uint64_t size, TransferFailure& why,
               const UploadHooks* hooks = nullptr, const UploadResume* resume = nullptr);
int DownloadWith(TransferContext& context, CFtpConnection& connection, const std::string& serverPath,
                 const std::string& localPath, std::uint64_t size, bool replaceReadOnly, TransferFailure& why,
                 const DownloadResume* resume = nullptr);

// The window's own context: its file bar, pump and log pane, and each completed file added to
// the pair's counters with the pair's average speed so far shown.
std::unique_ptr<TransferContext> WindowTransferContext(CBackupDlg& dialog);
