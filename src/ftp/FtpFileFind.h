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
// the folder could not be read, so no partial listing is ever handed over. A listing longer
// than 64 MiB fails too, and breaks the connection. Each FindNextFile makes the next entry
// current and is false when that entry is the last.
//
// An MLSD listing with a file time more than an hour ahead of this machine's clock gives no
// UTC times (a server east of UTC giving its local time there): the connection lists with
// LIST from then on, and this listing is read again that way.
//
// After the first LIST of a connection that shows a time of day, the MDTM (UTC) of one
// listed file tells how far the server's listing clock runs ahead of UTC; that offset,
// rounded to the quarter hour, holds for the rest of the connection. Some servers give
// their local time in MDTM as well, which no listing tells from UTC: where the connection
// allows it (CFtpConnection::AllowClockProbe), an empty file is stored in the folder, its
// MDTM read against this machine's clock and the file removed, once per connection and
// before any listed time is handed out; that clock's offset then corrects the MDTM. A
// server that refuses to store it or to tell its time is taken to give UTC, as before.
class CFtpFileFind {
public:
    explicit CFtpFileFind(CFtpConnection& connection);

    bool FindFile();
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
    // The line that made the last FindFile fail, as the server sent it.
    const std::optional<std::string>& UnreadableLine() const { return m_unreadableLine; }

private:
    const ListedEntry& Current() const;
    void LearnListingClock();
    // The MDTM clock's offset from this machine's, probed once per connection where allowed;
    // 0 (UTC) otherwise.
    std::int64_t MdtmClockOffset();
    bool ListsTimesAhead() const;

    CFtpConnection& m_connection;
    // From the current entry on: each FindNextFile lets the one before it go, so a folder's
    // entries and the table made of them are not held whole at once.
    std::deque<ListedEntry> m_entries;
    bool m_bStarted = false;  // FindNextFile has made an entry current
    std::optional<std::string> m_unreadableLine;
};
