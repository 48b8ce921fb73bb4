#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpReplyReader.h"
#include "ftp/FtpServerClocks.h"
#include "ftp/InternetFile.h"
#include "platform/Clock.h"
#include "ftp/SftpSession.h"

class SftpSession;

// One logged-in FTP control connection, or one SFTP session ("sftp://" servers), which
// answers the same operations. Paths and names are server bytes, sent unchanged.
// The boolean operations return false when the server refuses (the connection stays
// usable) and when an argument holds CR, LF or NUL (nothing is sent); they raise
// CInternetException when the connection itself fails.
class CFtpConnection {
public:
    // clock: what the listing reads "now" from (the year of a listed date, the clock probe).
    explicit CFtpConnection(std::unique_ptr<FtpControlChannel> channel, const Clock& clock = SystemClock());
    // Over SFTP: listings read the exact times of the entries, times set are kept, there is
    // no clock to learn and no FTP channel (Channel() is not to be called; IsSftp() says so).
    CFtpConnection(std::unique_ptr<SftpSession> sftp, const Clock& clock);
    ~CFtpConnection();
    CFtpConnection(const CFtpConnection&) = delete;
    CFtpConnection& operator=(const CFtpConnection&) = delete;

    // A backup lets the finder store, read back and remove a small file of its own in the
    // folder it lists, to learn whether the server's MDTM clock is UTC (CFtpFileFind). A
    // restore or a dry run changes nothing on the server and never allows it.
    void AllowClockProbe() { m_bClockProbeAllowed = true; }
    // Never where an earlier probe's file stayed, which the server would not delete.
    bool MayProbeClock() const { return m_bClockProbeAllowed && !(m_knownClocks && m_knownClocks->probeFileKept); }
    // What an earlier backup learned of this server's clocks: used where no probe runs (or
    // none tells anything).
    void UseKnownClocks(const ServerClocks& clocks) { m_knownClocks = clocks; }
    const std::optional<ServerClocks>& KnownClocks() const { return m_knownClocks; }
    // What this connection's probe learned, to be kept for later runs; nothing when no probe
    // told anything and left no file behind (the known clocks then stay as they are).
    std::optional<ServerClocks> LearnedClocks() const;
    // Whether a time set after an upload was taken this run, on this connection or, as told
    // by NoteTimesSetElsewhere, on another of the same login: a backup into an empty folder
    // probes nothing, and the next one must still know the listed times are the files' own.
    bool SetTimesThisRun() const;
    void NoteTimesSetElsewhere() { m_bTimesSetElsewhere = true; }

    // What this connection learned of the server that decides how a folder is listed and how
    // its times read (the listing command, the clocks), for another connection of the same
    // login to list folders as this one would; nothing to hand over on SFTP. Settled once the
    // clocks are and, for LIST, the listing's clock is learned or known unknowable: before
    // that, another connection would list by other rules than this one goes on to learn.
    struct ListingWays {
        std::optional<FtpControlChannel::Learned> learned;  // nothing over SFTP
    };
    bool ListingWaysSettled() const;
    ListingWays GetListingWays() const;
    // From now on lists as the connection they came from does (its own transfer mode kept).
    void TakeOverListingWays(const ListingWays& ways);

    // Sets a server file's modification time to utc (seconds since 1970): MFMT where FEAT
    // offers it, else "MDTM YYYYMMDDHHMMSS path", else "SITE UTIME YYYYMMDDHHMMSS path"; the
    // first this server takes is used from then on. False when none is taken.
    bool SetFileTime(const std::string& path, std::int64_t utc);
    // The server's listings give exact times, so a time set on a file is read back whole.
    bool ListsExactTimes() const;
    // Further sessions of this login may transfer beside this one's: false where the server
    // loses their data connections (pyftpdlib in active mode).
    bool TakesFurtherSessions() const;
    // What another connection to the same server found by listing (ListsExactTimes), for a
    // connection that transfers files and lists nothing itself: its uploads keep the files'
    // own times as the other's do.
    void TakeListingFinding(bool listsExactTimes);
    // The server keeps times set on its files: its listed times are the files' own, not
    // stamped by its clock. Known from this connection's uploads, else from an earlier
    // backup's.
    bool KeepsTimesSet() const;

    bool SetCurrentDirectory(const std::string& path);
    // The server's absolute current path (from PWD's 257 reply, asked together with the CWD
    // that led there).
    bool GetCurrentDirectory(std::string& dir);
    bool CreateDirectory(const std::string& path);
    bool RemoveDirectory(const std::string& path);
    bool Remove(const std::string& path);
    // RNFR then RNTO. Whether an existing file named newPath is replaced is the server's
    // choice; some refuse instead. pNewNameRefused, when given, tells whether it was RNTO
    // that the server refused, after accepting RNFR.
    bool Rename(const std::string& existingPath, const std::string& newPath, bool* pNewNameRefused = nullptr);
    // Rename for a complete upload's copy (existingPath), which must first be proved whole:
    // where the server's SIZE of it differs from expectedSize nothing is renamed and
    // sizeDiffers says so (the rename begun is ended onto the copy itself; the copy is the
    // caller's to remove). SIZE and RNFR
    // go in one write, headed by the next transfer's passive port where one is due, and RNTO
    // in the next (without expectedSize, RNTO goes in the same write); a server that does not
    // answer SIZE is taken at its word. With utc the copy is given that time
    // (as SetFileTime) before it is renamed, in the same write once this connection knows
    // which command sets times, so the old copy's time is never touched by a rename that
    // fails.
    // With closing, the upload to existingPath still open is closed first (raising as its
    // Close does), and where the server holds commands until a transfer's end the first write
    // goes behind its data, answered with its closing reply.
    bool RenameChecked(const std::string& existingPath, const std::string& newPath,
                       std::optional<std::uint64_t> expectedSize, std::optional<std::int64_t> utc,
                       bool& sizeDiffers, bool* pNewNameRefused = nullptr, CInternetFile* closing = nullptr);
    // False once the server has answered RNFR that it does not implement it (500, 502).
    bool RenamesFiles() const;

    // A file's modification time by MDTM, as this machine's clock would have it: seconds
    // since 1970 UTC, less the server's MDTM zone and clock error as the connection learned
    // them; nothing when the server does not tell. A server that does not take MDTM at all is
    // not asked again on this connection.
    std::optional<std::int64_t> GetModificationTime(const std::string& path);
    // The server's reply that refused the last Rename, as it came ("550 ..."); empty when
    // nothing was sent.
    const std::string& LastRenameRefusal() const { return m_strLastRenameRefusal; }

    enum class Access { Read, Write };
    // Opens the server file for a binary retrieve (Read) or store (Write).
    // Raises CInternetException on failure.
    std::unique_ptr<CInternetFile> OpenFile(const std::string& path, Access access);
    // The same from byte offset on (REST, then RETR or STOR): nothing when the server refuses
    // REST, or the transfer after it, which then tells no more than that it cannot go on
    // from there (a file it refuses outright is refused again when asked for whole).
    std::unique_ptr<CInternetFile> OpenFileAt(const std::string& path, Access access, std::uint64_t offset);
    // A file's size in bytes by SIZE; nothing when the server does not tell.
    std::optional<std::uint64_t> GetFileSize(const std::string& path);

    void Close();

    // True when the server's FEAT reply offers feature ("MLST", "UTF8", "AUTH TLS"); FEAT
    // is asked once per connection.
    bool HasFeature(std::string_view feature);
    // Asks the server for UTF-8 names (OPTS UTF8 ON); false when it refuses.
    bool AskForUtf8Names();

    // For the finder: the clock the listing reads "now" from.
    const Clock& TheClock() const { return m_clock; }
    // How the session logs this connection in afresh (CInternetSession).
    void SetLogin(std::function<std::unique_ptr<FtpControlChannel>()> login) { m_login = std::move(login); }
    // After the server ended the session (CInternetException::IsSessionEnded): logs in
    // again as the first time, lists by the ways this one learned, and enters the folder it
    // was in. Raises as a login does; false over SFTP, which is not logged in again.
    bool LogInAgain();

    // For the finder: the channel the listing runs on.
    FtpControlChannel& Channel() { return *m_pChannel; }
    bool IsSftp() const { return m_pSftp != nullptr; }
    // For the finder over SFTP: the entries of the current directory.
    std::vector<SftpEntry> ReadSftpDirectory();

private:
    // RNFR's answer: true when it was taken; a refusal is kept (LastRenameRefusal), and one
    // that says the command is not implemented is learned.
    bool TakeRenameFrom(const FtpReply& from);
    // RNTO's answer: whether the file was renamed.
    bool TakeRenameTo(const FtpReply& to, bool* pNewNameRefused);
    // An SFTP path: relative ones are taken from the current directory, which SFTP has not.
    std::string SftpPath(const std::string& path) const;

    std::unique_ptr<FtpControlChannel> m_pChannel;
    std::unique_ptr<SftpSession> m_pSftp;
    std::string m_strSftpDirectory;
    const Clock& m_clock;
    std::optional<FtpReply> m_currentDirectoryReply;  // PWD's answer after the last CWD that succeeded
    bool m_bClockProbeAllowed = false;
    std::optional<ServerClocks> m_knownClocks;
    bool m_bTimesSetElsewhere = false;
    std::string m_strLastRenameRefusal;
    std::function<std::unique_ptr<FtpControlChannel>()> m_login;
};
