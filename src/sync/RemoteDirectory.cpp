#include <malloc.h>

#include <ctime>
#include <optional>

#include "control/BackupDlg.h"
#include "ftp/FtpFileFind.h"
#include "ftp/InternetException.h"
#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"
#include "sync/ListingsAhead.h"
#include "sync/RemoteEntry.h"

namespace {
constexpr std::int32_t kSecondsPerMinute = 60;
constexpr std::int32_t kSecondsPerDay = 24 * 60 * 60;
constexpr int kRowsWorthATrim = 4096;

// A listing line in a box: UTF-8 as sent where it is that (a code page 932 text rarely
// is), else as the mode's server form reads, else its bytes with the unreadable ones shown
// as \xNN.
std::string ListingLineForDisplay(const std::string& line, const std::optional<std::string>& inServerForm)
{
    if (IsValidUtf8(line)) return line;
    if (inServerForm) return *inServerForm;
    std::string shown;
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            shown += c;
        } else {
            AppendHexEscape(shown, b);
        }
    }
    return shown;
}

// An unusable name in a box, with its control characters written out as \xNN.
std::string WithControlsWrittenOut(const std::string& name)
{
    std::string shown;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            AppendHexEscape(shown, b);
        } else {
            shown += c;
        }
    }
    return shown;
}
}  // namespace

NormalisedTime CBackupDlg::NormaliseListedTime(const ListedStamp& listed, std::int64_t now)
{
    const ListedTime& at = listed.fields;
    std::tm fields{};
    fields.tm_year = at.year - 1900;
    fields.tm_mon = at.month - 1;
    fields.tm_mday = at.day;
    fields.tm_hour = at.hour;
    fields.tm_min = at.minute;
    fields.tm_sec = at.second;
    if (listed.exact) return {static_cast<std::int64_t>(timegm(&fields)) - listed.clockError, 1};
    if (!listed.known) return {static_cast<std::int64_t>(timegm(&fields)), kUnknownTimeSpan};

    // The instant the fields denote in the listing's clock: UTC shifted by the learned
    // offset, or else local time taken as standard time; less the server clock's error.
    const auto instant = [&](std::tm copy) {
        if (listed.clockOffset)
            return static_cast<std::int64_t>(timegm(&copy)) - *listed.clockOffset - listed.clockError;
        copy.tm_isdst = 0;
        return static_cast<std::int64_t>(std::mktime(&copy)) - listed.clockError;
    };
    if (listed.yearListed && at.hour == 0 && at.minute == 0 && at.second == 0) {
        // A date without a time of day: the end of that day.
        fields.tm_hour = 23;
        fields.tm_min = 59;
        fields.tm_sec = 59;
        return {instant(fields), kSecondsPerDay};
    }
    fields.tm_sec = 59;
    if (!listed.yearListed) {
        // No year listed: the most recent one that puts the time no more than a day ahead
        // of now (the server's clock and zone may run ahead of ours).
        const std::time_t nowTime = static_cast<std::time_t>(now + listed.clockOffset.value_or(0));
        std::tm nowFields{};
        if (listed.clockOffset) {
            gmtime_r(&nowTime, &nowFields);
        } else {
            localtime_r(&nowTime, &nowFields);
        }
        // A 29 February names a leap year: years without that day are passed over.
        for (int year = nowFields.tm_year + 1; year >= nowFields.tm_year - 4; --year) {
            fields.tm_year = year;
            std::tm check = fields;
            timegm(&check);
            if (check.tm_mday == at.day && instant(fields) - (kSecondsPerMinute - 1) <= now + kSecondsPerDay) break;
        }
    }
    return {instant(fields), kSecondsPerMinute};
}

int CBackupDlg::ReadRemoteDir(CFtpConnection& connection, const std::string& curDir, CRemoteEntryArray& table,
                              bool addSizes, FetchedListing* fetched)
{
    table.SetSize(0, -1);
    table.SetFolder(curDir);
    const std::int64_t now = TheClock().Now();
    CFtpFileFind finder(connection);
    bool more = false;
    try {
        if (fetched == nullptr) {
            more = finder.FindFile();
        } else {
            if (fetched->failure) throw *fetched->failure;
            more = finder.Adopt(std::move(fetched->listing));
        }
    } catch (const CInternetException& failure) {
        // A listing that did not come whole is no table: nothing may act on it.
        if (failure.IsAbandoned()) throw;
        std::string text;
        failure.GetErrorMessage(text);
        NoteFailure(failure);
        MessageBox("List Error " + ShownServerPath(curDir) + "\n" + text + DataConnectionHint(failure));
        return 0;
    }
    if (const std::optional<std::string>& line = finder.UnreadableLine()) {
        MessageBox("List Error " + ShownServerPath(curDir) + "\n" + ListingLineForDisplay(*line, LocalForm(*line)));
        return 0;
    }
    const std::optional<std::int64_t> clockOffset = finder.GetListingClockOffset();
    const std::int64_t clockError = finder.GetClockError();
    while (m_nRunState == kRunRunning && more) {
        more = finder.FindNextFile();
        const std::string listedName = finder.GetFileName();
        if (finder.IsDots() || finder.MatchesMask(FILE_ATTRIBUTE_TEMPORARY) || IsReservedName(listedName)) continue;
        RemoteEntry row;
        // Every decoded byte, a NUL from "%00" and what follows it included. A NUL as listed
        // would end the name where it is decoded ("nul\0x" would become "nul", another
        // entry): such a name is judged, and refused, as listed.
        const bool listedWithNul = listedName.find('\0') != std::string::npos;
        const char* decoded = listedWithNul ? nullptr : DecodeName(listedName.c_str());
        const std::string name = decoded != nullptr && decoded == m_strCodedName.c_str() ? m_strCodedName : listedName;
        if (IsUnusableServerName(name)) {
            MessageBox("Name Error " + ShownServerPath(curDir + "/" + WithControlsWrittenOut(name)));
            return 0;
        }
        // A "\" of its own: a server that takes it for a separator would reach another path.
        if (HoldsSeparator(name)) continue;
        row.m_strName = name;
        row.m_bDirectory = finder.IsDirectory() ? 1 : 0;
        row.m_nSize = finder.GetLength();
        row.m_bSeen = 0;
        const NormalisedTime time = NormaliseListedTime(
            {finder.GetLastWriteTime(), finder.IsExactTime(), finder.IsYearListed(), clockOffset, finder.IsTimeListed(),
             clockError},
            now);
        row.m_time = time.time;
        row.m_nTimeSpan = time.span;
        // A temporary copy of an upload is no file to restore.
        if (addSizes && !row.m_bDirectory && !IsTemporaryName(row.m_strName)) m_nTotalBytes += static_cast<std::int64_t>(row.m_nSize);
        table.SetAtGrow(table.GetSize(), row);
        PumpMessages();
    }
    finder.Close();
    // The listing's entries are let go as the rows are made, and the heap keeps the pages they
    // lay in: after a large folder they go back to the system before the walk reads the local
    // side. A small folder is not worth the time.
    if (table.GetSize() >= kRowsWorthATrim) malloc_trim(0);
    return 1;
}

// One that addresses the folder itself, its parent or another path ("x/.." would have a
// removal recurse for ever, and "sub/../../x" reach outside the folder), or holds a control
// character ("%0d%0a" would make a local name with CR LF and forge log lines; a NUL would cut
// the name short).
bool CBackupDlg::IsUnusableServerName(const std::string& name)
{
    // No file system holds a name of more bytes than a row keeps (NameView::kLongest).
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           HoldsControlCharacter(name) || name.size() > NameView::kLongest;
}

int CBackupDlg::FindRemoteEntry(const CRemoteEntryArray& table, const std::string& name)
{
    // Of two rows with one name the later is found, as a search from the last row finds it.
    return table.FindLast(name);
}
