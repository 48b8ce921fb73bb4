#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// Attribute bits a listed entry can match (the values the walks test for).
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr std::uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;

// Calendar fields exactly as a listing gave them, with no time-zone shift (for a LIST line,
// in the server's listing clock; for an MLSD line, in UTC). A listing that shows a year
// instead of a time of day gives 00:00:00. Small fields: a folder's listing holds one for
// every entry until the walk has taken it.
struct ListedTime {
    std::int16_t year = 1601;
    std::int8_t month = 1;  // 1..12
    std::int8_t day = 1;    // 1..31
    std::int8_t hour = 0;
    std::int8_t minute = 0;
    std::int8_t second = 0;
    bool operator==(const ListedTime&) const = default;
};

// The fields from calendar values already known to lie in their ranges.
inline ListedTime MakeListedTime(int year, int month, int day, int hour, int minute, int second)
{
    return {static_cast<std::int16_t>(year), static_cast<std::int8_t>(month),  static_cast<std::int8_t>(day),
            static_cast<std::int8_t>(hour),  static_cast<std::int8_t>(minute), static_cast<std::int8_t>(second)};
}

// One parsed listing line.
struct ListedEntry {
    std::string name;  // as the server lists it (bytes; CP932 on our servers)
    bool isDirectory = false;
    std::uint64_t size = 0;
    ListedTime time;
    bool exactTime = false;   // time is UTC to the second (MLSD), not a listed minute or day
    bool yearListed = false;  // time.year came from the listing, not from the caller's guess
    bool isLink = false;      // a symbolic link, listed by its own name (kind: a file)
    bool timeListed = true;   // false for a line that lists no date at all
    bool operator==(const ListedEntry&) const = default;
};

// What one line of a listing is: an entry, a line that is known to carry none ("total 12",
// a blank line, the heading of a recursive listing), or neither.
enum class ListLineKind { Entry, NotAnEntry, Unreadable };

// The entries of a whole listing in its order, or, when some line is neither an entry nor
// a known non-entry, that line (and the listing is not to be used). In blocks, so that the
// entries already handed on can be let go while the rest wait.
struct ParsedListing {
    std::deque<ListedEntry> entries;
    std::optional<std::string> unreadableLine;
};
