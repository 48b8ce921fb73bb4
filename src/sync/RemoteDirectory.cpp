#include <ctime>

#include "control/BackupDlg.h"
#include "ftp/FtpFileFind.h"
#include "transfer/TemporaryName.h"

namespace {
// Minute weights of the keys that place a listed time of day within the year; a month
// counts as 31 days.
constexpr int kMinutesPerMonthKey = 44640;
constexpr int kMinutesPerDay = 1440;
constexpr int kMinutesPerHour = 60;

// A decoded name that would address the folder itself, its parent or a deeper path. The
// empty name ("%00..." decodes to nothing) is one too: its path is the folder itself, and
// the removal pass would otherwise delete the folder being mirrored.
bool AddressesAnotherPlace(const CBackupDlg& dlg, const std::string& name)
{
    return name.empty() || name == "." || name == ".." || dlg.HoldsSeparator(name);
}
}  // namespace

std::int64_t CBackupDlg::NormaliseListedTime(const ListedTime& listed, std::int64_t now)
{
    std::tm fields{};
    fields.tm_mon = listed.month - 1;
    fields.tm_mday = listed.day;
    if (listed.hour == 0 && listed.minute == 0 && listed.second == 0) {
        // A listing without a time of day: the end of that day, in the year as listed.
        fields.tm_year = listed.year - 1900;
        fields.tm_hour = 23;
        fields.tm_min = 59;
        fields.tm_sec = 59;
    } else {
        // The year is not listed with a time of day: one later than now within the year
        // belongs to last year.
        const std::time_t nowTime = static_cast<std::time_t>(now);
        std::tm nowFields{};
        localtime_r(&nowTime, &nowFields);
        const int listingKey = listed.month * kMinutesPerMonthKey + listed.day * kMinutesPerDay +
                               listed.hour * kMinutesPerHour + listed.minute;
        const int nowKey = (nowFields.tm_mon + 1) * kMinutesPerMonthKey + nowFields.tm_mday * kMinutesPerDay +
                           nowFields.tm_hour * kMinutesPerHour + nowFields.tm_min;
        fields.tm_year = nowFields.tm_year - (nowKey < listingKey ? 1 : 0);
        fields.tm_hour = listed.hour;
        fields.tm_min = listed.minute;
        fields.tm_sec = 59;
    }
    fields.tm_isdst = 0;  // standard time
    return static_cast<std::int64_t>(std::mktime(&fields));
}

void CBackupDlg::ReadRemoteDir(CFtpConnection& connection, const std::string& curDir, CRemoteEntryArray& table,
                               bool addSizes)
{
    table.SetSize(0, -1);
    const std::int64_t now = TheClock().Now();
    CFtpFileFind finder(connection);
    bool more = finder.FindFile();
    while (m_nRunState == kRunRunning && more) {
        more = finder.FindNextFile();
        const std::string listedName = finder.GetFileName();
        if (finder.IsDots() || finder.MatchesMask(FILE_ATTRIBUTE_TEMPORARY) || IsReservedName(listedName)) continue;
        RemoteEntry row;
        row.m_strName = DecodeName(listedName.c_str());
        if (AddressesAnotherPlace(*this, row.m_strName)) continue;
        row.m_strServerPath = curDir + "/" + row.m_strName;
        row.m_bDirectory = finder.IsDirectory() ? 1 : 0;
        row.m_nSize = finder.GetLength();
        row.m_bSeen = 0;
        row.m_time = NormaliseListedTime(finder.GetLastWriteTime(), now);
        // A temporary copy of an upload is no file to restore.
        if (addSizes && !row.m_bDirectory && !IsTemporaryName(row.m_strName)) m_nTotalBytes += static_cast<std::int64_t>(row.m_nSize);
        table.SetAtGrow(table.GetSize(), row);
        PumpMessages();
    }
    finder.Close();
}

int CBackupDlg::FindRemoteEntry(const CRemoteEntryArray& table, const std::string& name)
{
    // From the last row, so that of two rows with one name the later is found.
    for (int i = table.GetSize() - 1; i >= 0; --i) {
        if (table.ElementAt(i).m_strName == name) return i;
    }
    return -1;
}
