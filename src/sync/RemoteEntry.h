#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/FtpTypes.h"
#include "platform/TextBlocks.h"

// A listed time as the listing gave it, with what the connection knows of its clock.
struct ListedStamp {
    ListedTime fields;
    bool exact = false;       // UTC to the second (MLSD)
    bool yearListed = false;  // else the year is chosen by the clock
    std::optional<std::int64_t> clockOffset;  // LIST clock ahead of UTC; none: local time
    bool known = true;        // false when the listing gave no date at all
    // The server's clock ahead of ours beyond its zone: a listed time lies that far after
    // the moment it stands for.
    std::int64_t clockError = 0;
};

// The span of a row whose listing gave no time: it never counts as current, and a restored
// file keeps the time its download gave it.
inline constexpr std::int32_t kUnknownTimeSpan = -1;

// A row's time and the seconds it stands for (see RemoteEntry::m_nTimeSpan).
struct NormalisedTime {
    std::int64_t time = 0;
    std::int32_t span = 0;
    bool operator==(const NormalisedTime&) const = default;
};

// One row of a server folder's table. Strings are server-side text (code page 932) in
// decoded form. A folder of a hundred thousand entries holds as many rows at once, so a row
// keeps only what the walks compare: its name lies in the table's blocks of text, and its
// full server path is the table's folder and that name (CRemoteEntryArray::ServerPathAt),
// made when a walk needs it. The two marks lie in what the name leaves of its 16 bytes.
struct RemoteEntry {
    [[no_unique_address]] NameView m_strName;  // the listed name after DecodeName
    std::uint8_t m_bDirectory = 0;
    std::uint8_t m_bSeen = 0;
    // The seconds the listed time stands for: 60 for a listed minute, 86400 for a listed
    // day, m_time being their last second; 0 or 1 for an exact time; kUnknownTimeSpan when
    // no time was listed.
    std::int32_t m_nTimeSpan = 0;
    std::int64_t m_time = 0;      // normalised modification time, seconds since 1970 UTC
    std::uint64_t m_nSize = 0;
};
static_assert(sizeof(RemoteEntry) == 32, "a row of a folder of a hundred thousand takes 32 bytes");

// True when the server's copy counts as no older than a local file last written at
// localTime, judged at the precision of the listing: an exact time by the two values; a
// listed minute or day only when it began after the local file was written, since a change
// made within the same minute cannot be told from the copy. A local file that carries the
// row's very time is the one a restore stamped with it.
inline bool ServerTimeCovers(const RemoteEntry& row, std::int64_t localTime)
{
    if (row.m_nTimeSpan == kUnknownTimeSpan) return false;
    if (row.m_nTimeSpan <= 1 || localTime == row.m_time) return row.m_time >= localTime;
    return row.m_time - row.m_nTimeSpan + 1 > localTime;
}

// Whether a local file last written at localTime falls in the very minute a listing to the
// minute shows for row, where ServerTimeCovers cannot tell a later edit from the copy: only
// the copy's time to the second (MDTM) can.
inline bool FallsInListedMinute(const RemoteEntry& row, std::int64_t localTime)
{
    constexpr std::int32_t kMinute = 60;
    return row.m_nTimeSpan == kMinute && localTime <= row.m_time && localTime > row.m_time - kMinute;
}

// The rows of one server folder in listing order, with an index by name, so that looking up
// each local entry of a folder costs the same however many rows the folder has. Rows' names
// are not changed through ElementAt: a walk only marks rows and removes them.
class CRemoteEntryArray {
public:
    CRemoteEntryArray() = default;
    // The rows' names lie in the table's own text: a copy would name another table's.
    CRemoteEntryArray(const CRemoteEntryArray&) = delete;
    CRemoteEntryArray& operator=(const CRemoteEntryArray&) = delete;
    CRemoteEntryArray(CRemoteEntryArray&&) = default;
    CRemoteEntryArray& operator=(CRemoteEntryArray&&) = default;

    void SetSize(int newSize, int growBy = -1);
    int GetSize() const { return static_cast<int>(m_rows.size()); }
    // Keeps a copy of the row's name.
    void SetAtGrow(int index, const RemoteEntry& row);
    RemoteEntry& ElementAt(int i) { return m_rows.at(static_cast<std::size_t>(i)); }
    const RemoteEntry& ElementAt(int i) const { return m_rows.at(static_cast<std::size_t>(i)); }
    void RemoveAt(int i);

    // The server folder the rows were listed in, as the paths of its rows begin.
    void SetFolder(const std::string& folder) { m_strFolder = folder; }
    const std::string& Folder() const { return m_strFolder; }
    // The folder and row i's name joined with "/" (so "//name" in the root folder).
    std::string ServerPathAt(int i) const;

    // The highest index whose m_strName equals name exactly, or -1: of two rows with one
    // name, the later.
    int FindLast(std::string_view name) const;
    // Whether test holds for some row whose m_strName equals name exactly.
    bool AnyNamed(std::string_view name, const std::function<bool(const RemoteEntry&)>& test) const;
    // Whether test holds for the index of some row whose m_strName equals name exactly.
    bool AnyIndexNamed(std::string_view name, const std::function<bool(int)>& test) const;

private:
    static constexpr int kEmpty = -1;
    static constexpr int kRemoved = -2;

    void Insert(int index);
    void Rebuild();
    std::size_t Home(std::string_view name) const;

    std::string m_strFolder;
    TextBlocks m_names;
    // In blocks, so that a growing table never holds its rows twice while it moves them.
    std::deque<RemoteEntry> m_rows;
    // Open addressing by the hash of the name: a row index, kEmpty or kRemoved per slot. The
    // slots are at least twice the rows, so every probe ends at an empty slot soon.
    std::vector<int> m_slots;
    std::size_t m_nUsedSlots = 0;  // rows and removed marks
};
