#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "ftp/FtpTypes.h"

class CFtpConnection;

// A listing of the connection's current directory, always read fresh from the server: MLSD
// where the server's FEAT offers MLST with its type, size and modify facts, else "LIST -a".
// FindFile reads and parses the whole listing; it is false when the directory is empty, or
// a line of it is neither an entry nor a known non-entry (UnreadableLine then holds it, and
// no entry is given). It raises CInternetException, with the server's text, for every
// refusal (of the listing command, 450 and 550 included, or of its data connection: EPSV,
// PASV, EPRT, PORT), when the data connection cannot be made, when a listing that started
// breaks (data connection lost, closing reply not positive), and when the closing reply says
// the folder could not be read, so no partial listing is ever handed over. A line longer than
// FtpListingLines::kMaxLineLength fails the listing, which is aborted; a listing longer than
// 64 MiB fails too, and breaks the connection. Each FindNextFile makes the next entry
// current and is false when that entry is the last.
//
// The server's clocks are settled once per connection, before any listed time is handed
// out: after the first MLSD listing that shows a file's time, or the first answer to the
// MDTM of a file a LIST showed. Where the connection allows it (CFtpConnection::
// AllowClockProbe), an empty file is stored in the folder, its MDTM and (for a folder listed
// with MLSD) its own listed time (MLST) read against this machine's clock, and the file
// removed: the MDTM clock's zone corrects the MDTM, a server whose MLSD shows the probe in
// another zone than UTC is listed with LIST from then on (this listing is read again that
// way), and what the server's clock runs ahead of ours beyond its zone is its clock error.
// A listed entry dated in the future is just an entry: it tells nothing of the clock. Where
// no probe runs or it tells nothing, the clocks an earlier backup learned are used
// (CFtpConnection::UseKnownClocks); with neither, MDTM and MLSD are taken for UTC.
//
// After the first LIST of a connection that shows a time of day, the MDTM (UTC) of the most
// recently listed file tells how far the server's listing clock runs ahead of UTC; that
// offset, rounded to the quarter hour, holds for the rest of the connection. A server that
// refuses MDTM leaves the listing in local time.
class CFtpFileFind {
public:
    explicit CFtpFileFind(CFtpConnection& connection);

    bool FindFile();
    // The listing FindFile read, for a finder of another connection of the same login
    // (CFtpConnection::TakeOverListingWays) to hand out; this finder is left empty.
    ParsedListing TakeListing();
    // Hands out a listing another connection read, as FindFile would have: false when it is
    // empty or holds an unreadable line. Its times are read by this finder's connection.
    bool Adopt(ParsedListing listing);
    bool FindNextFile();
    void Close();

    bool IsDots() const;
    bool IsDirectory() const;
    bool MatchesMask(std::uint32_t mask) const;
    std::string GetFileName() const;
    std::uint64_t GetLength() const;
    ListedTime GetLastWriteTime() const;
    // The current entry's time is UTC to the second (MLSD), not a listed minute or day.
    bool IsExactTime() const;
    // The current entry's listing gave its year.
    bool IsYearListed() const;
    // The current entry's listing gave a date at all.
    bool IsTimeListed() const;
    // Seconds the server's LIST clock runs ahead of UTC, when the connection has learned it.
    std::optional<std::int64_t> GetListingClockOffset() const;
    // Seconds the server's clock runs ahead of this machine's beyond its zone (0 when not
    // known, or when the server keeps the times set after uploads): a time it stamped a file
    // with lies that far after the moment.
    std::int64_t GetClockError() const;
    // The line that made the last FindFile fail, as the server sent it.
    const std::optional<std::string>& UnreadableLine() const { return m_unreadableLine; }

private:
    const ListedEntry& Current() const;
    // probe: a probe may run now, where the connection allows it; else only the clocks an
    // earlier backup learned are taken.
    void SettleClocks(bool mlsd, bool probe);
    bool ListsExactFileTime() const;
    void LearnListingClock();
    bool FindSftpFiles();

    CFtpConnection& m_connection;
    // From the current entry on: each FindNextFile lets the one before it go, so a folder's
    // entries and the table made of them are not held whole at once.
    std::deque<ListedEntry> m_entries;
    bool m_bStarted = false;  // FindNextFile has made an entry current
    std::optional<std::string> m_unreadableLine;
};
