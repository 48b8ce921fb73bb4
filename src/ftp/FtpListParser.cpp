#include "ftp/FtpListParser.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "ftp/FtpListDates.h"

namespace {

using namespace list_date;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The first count blank-separated tokens of line (fewer when the line has fewer).
constexpr std::size_t kUnixColumnsRead = 32;

// The first count blank-separated tokens of line (fewer when the line has fewer).
std::vector<Token> Tokens(std::string_view line, std::size_t count)
{
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (tokens.size() < count) {
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        // Blanks at the end of the line lead here and must not add an empty token.
        if (pos == line.size())
            break;
        const std::size_t begin = pos;
        while (pos < line.size() && !IsBlank(line[pos]))
            ++pos;
        tokens.push_back({begin, pos});
    }
    return tokens;
}

std::optional<std::uint64_t> Size(std::string_view text)
{
    // Nineteen digits reach 9,999,999,999,999,999,999, which still fits 64 bits; twenty may not.
    if (!AllDigits(text) || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}


bool IsPermissions(std::string_view text)
{
    // Ten characters, or eleven where the server adds a mark for further access rules; the
    // eleventh is not looked at.
    if (text.size() < 10 || text.size() > 11)
        return false;
    if (std::string_view("-dlcbps").find(text[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (std::string_view("-rwxsStTlL").find(text[i]) == std::string_view::npos)
            return false;
    return true;
}

bool IsGroupName(std::string_view text)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !isLetter(text.front()))
        return false;
    for (const char c : text)
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

// The size column: digits; "1.5k", "12M", "3G" (binary multiples); or digits glued to the
// group name before them ("staff12345"), a name that begins with a letter and holds no
// punctuation but "_", "-" and "." ("119:26" is no group and size).
std::optional<std::uint64_t> UnixSize(std::string_view text, bool mayBeGlued)
{
    if (const std::optional<std::uint64_t> plain = Size(text))
        return plain;
    if (text.size() >= 2) {
        const char unit = static_cast<char>(text.back() | 0x20);
        const std::size_t shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : unit == 't' ? 40 : 0;
        const std::string_view number = text.substr(0, text.size() - 1);
        const std::size_t dot = number.find('.');
        const std::string_view whole = number.substr(0, dot);
        const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
        if (shift != 0 && AllDigits(whole) && whole.size() <= 9 &&
            (dot == std::string_view::npos || (AllDigits(fraction) && fraction.size() <= 3))) {
            std::uint64_t scaled = *Size(whole) << shift;
            if (!fraction.empty()) {
                std::uint64_t denominator = 1;
                for (std::size_t i = 0; i < fraction.size(); ++i)
                    denominator *= 10;
                scaled += ((*Size(fraction) << shift) + denominator / 2) / denominator;
            }
            return scaled;
        }
    }
    if (mayBeGlued) {
        std::size_t digits = text.size();
        while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
            --digits;
        if (digits > 0 && digits < text.size() && IsGroupName(text.substr(0, digits)))
            return Size(text.substr(digits));
    }
    return std::nullopt;
}

// nameBegin is one past the blank after the last column, so further blanks belong to the name and
// are kept. entry is changed only on success.
bool TakeName(std::string_view line, std::size_t nameBegin, char kind, ListedEntry& entry)
{
    if (nameBegin >= line.size())
        return false;
    std::string_view name = line.substr(nameBegin);
    if (kind == 'l') {
        // The target is cut off for links only: "current -> v2" becomes "current", while a plain
        // file may have an arrow in its name.
        const std::size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos)
            name = name.substr(0, arrow);
    }
    if (name.empty())
        return false;
    entry.name.assign(name);
    entry.isDirectory = kind == 'd';
    entry.isLink = kind == 'l';
    return true;
}

ListLineKind ParseUnixLine(std::string_view line, int currentYear, ListedEntry& entry)
{
    // Enough columns for an owner and a group with blanks in them (Windows accounts).
    const std::vector<Token> tokens = Tokens(line, kUnixColumnsRead);
    if (tokens.empty() || !IsPermissions(line.substr(tokens[0].begin, tokens[0].end - tokens[0].begin)))
        return ListLineKind::Unreadable;
    const char kind = line[tokens[0].begin];
    const bool device = kind == 'c' || kind == 'b';
    const UnixDate date(line, tokens, currentYear);

    // The date is found among the first columns, so the columns before it may come or go:
    // first the forms with a month name, then bare numbers, which owner ids could imitate.
    for (const bool numeric : {false, true}) {
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            const std::optional<FoundDate> found = numeric ? date.Numeric(i) : date.Named(i);
            const std::optional<std::uint64_t> size =
                found ? UnixSize(date.Text(i - 1), i >= 3) : std::optional<std::uint64_t>();
            // A date with a month we cannot read comes before any date a name may hold:
            // reading past it would take the name's for the entry's.
            if (!numeric && !(found && (size || device)) && date.UnknownMonthDate(i))
                return ListLineKind::Unreadable;
            if (!found || (!size && !device))
                continue;
            ListedEntry parsed;
            if (!TakeName(line, tokens[found->last].end + 1, kind, parsed))
                return ListLineKind::Unreadable;
            parsed.size = device ? 0 : *size;
            parsed.time = found->time;
            parsed.yearListed = found->yearListed;
            entry = std::move(parsed);
            return ListLineKind::Entry;
        }
    }

    // No date at all: the name follows the last number among the first columns. A line
    // holding anything like a date is one whose date did not read, not one without.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        ListedTime ignored;
        const std::string_view text = date.Text(i);
        if (ParseClock(text, ignored) || Month(text) || (Year(text) && !AllDigits(text)) || FullDate(text, ignored) ||
            MonthDay(text, ignored) || text.find(':') != std::string_view::npos)
            return ListLineKind::Unreadable;
    }
    std::optional<std::size_t> sizeAt;
    for (std::size_t i = 1; i + 1 < tokens.size() && i <= 4; ++i)
        if (Size(date.Text(i)))
            sizeAt = i;
    if (!sizeAt || AllDigits(date.Text(*sizeAt + 1)))
        return ListLineKind::Unreadable;
    ListedEntry parsed;
    if (!TakeName(line, tokens[*sizeAt].end + 1, kind, parsed))
        return ListLineKind::Unreadable;
    parsed.size = device ? 0 : *Size(date.Text(*sizeAt));
    parsed.yearListed = true;  // 1601-01-01, standing for no time at all
    parsed.timeListed = false;
    entry = std::move(parsed);
    return ListLineKind::Entry;
}

// "1,234,567" or "1234"; "-1" for a size the server does not know.
std::optional<std::uint64_t> DosSize(std::string_view text)
{
    if (text == "-1")
        return 0;
    if (text.find(',') == std::string_view::npos)
        return Size(text);
    // Thousands separators: one to three digits, then groups of exactly three.
    std::string digits;
    // Digits since the last comma; digits holds those of all groups so far. Letters are counted as
    // well and make Size fail at the end.
    std::size_t group = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            // digits.size() > group means that this is not the first group, so it needs exactly
            // three. "1,234,567" passes both commas; ",123" and "1234,567" fail at their first.
            if (group == 0 || (digits.size() > group && group != 3) || group > 3)
                return std::nullopt;
            group = 0;
            continue;
        }
        digits += text[i];
        ++group;
    }
    // The last group has no comma after it and is checked here: "12,34" ends with two digits and
    // fails.
    if (group != 3)
        return std::nullopt;
    return Size(digits);
}

// "01-15-24  03:45PM       <DIR>          name" or "... 1234 name"; 24-hour clocks and
// four-digit years (last, or first as "2024-01-15") are taken too.
ListLineKind ParseDosLine(std::string_view line, ListedEntry& entry)
{
    const std::vector<Token> tokens = Tokens(line, 3);
    if (tokens.size() < 3)
        return ListLineKind::Unreadable;
    auto text = [&](std::size_t i) {
        return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };

    const std::string_view date = text(0);
    std::optional<int> month;
    std::optional<int> day;
    std::optional<int> year;
    if ((date.size() == 8 || date.size() == 10) && date[2] == '-' && date[5] == '-') {
        month = Number(date.substr(0, 2), 2);
        day = Number(date.substr(3, 2), 2);
        year = Number(date.substr(6), 4);
        if (year && date.size() == 8)
            year = CenturyOf(*year);
    } else if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
        year = Number(date.substr(0, 4), 4);
        month = Number(date.substr(5, 2), 2);
        day = Number(date.substr(8, 2), 2);
    } else {
        return ListLineKind::Unreadable;
    }
    if (!ValidMonth(month) || !ValidDay(day) || !year)
        return ListLineKind::Unreadable;

    ListedTime time;
    time.month = *month;
    time.day = *day;
    time.year = *year;

    std::string_view clock = text(1);
    std::optional<bool> afternoon;
    if (clock.size() > 2) {
        const std::string_view suffix = clock.substr(clock.size() - 2);
        if (suffix == "AM" || suffix == "am")
            afternoon = false;
        else if (suffix == "PM" || suffix == "pm")
            afternoon = true;
        if (afternoon)
            clock.remove_suffix(2);
    }
    if (!ParseClock(clock, time))
        return ListLineKind::Unreadable;
    if (afternoon) {
        if (time.hour < 1 || time.hour > 12)
            return ListLineKind::Unreadable;
        time.hour = time.hour % 12 + (*afternoon ? 12 : 0);
    }

    const std::string_view sizeOrDir = text(2);
    std::size_t nameBegin = tokens[2].end;
    ListedEntry parsed;
    if (sizeOrDir == "<DIR>") {
        parsed.isDirectory = true;
        while (nameBegin < line.size() && IsBlank(line[nameBegin]))
            ++nameBegin;
    } else {
        const std::optional<std::uint64_t> size = DosSize(sizeOrDir);
        if (!size)
            return ListLineKind::Unreadable;
        parsed.size = *size;
        ++nameBegin;
        // Where the size is unknown the columns may be out of line: a name that seems to
        // begin with a blank there is more likely a column of something else.
        if (sizeOrDir == "-1" && nameBegin < line.size() && IsBlank(line[nameBegin]))
            return ListLineKind::Unreadable;
    }
    if (nameBegin >= line.size())
        return ListLineKind::Unreadable;
    parsed.name.assign(line.substr(nameBegin));
    parsed.time = time;
    parsed.yearListed = true;
    entry = std::move(parsed);
    return ListLineKind::Entry;
}

// "total 12" (also in German and the CJK languages), a blank line, and the heading of a
// recursive listing ("./sub:").
bool IsKnownNonEntry(std::string_view line)
{
    const std::vector<Token> tokens = Tokens(line, 3);
    if (tokens.empty())
        return true;
    auto text = [&](std::size_t i) {
        return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };
    // Up to three tokens were asked for, so two means that the line has exactly two: "total 12
    // files" does not pass.
    if (tokens.size() == 2) {
        const std::string_view word = text(0);
        std::string_view count = text(1);
        // Totals may carry a unit, as in "total 12K". A unit alone leaves an empty count, which
        // AllDigits refuses.
        if (!count.empty() && std::string_view("kKMG").find(count.back()) != std::string_view::npos)
            count.remove_suffix(1);
        if ((word == "total" || word == "insgesamt" || word == "\xE5\x90\x88\xE8\xA8\x88" ||
             word == "\x8D\x87\x8C\x76" || word == "\xE6\x80\xBB\xE7\x94\xA8\xE9\x87\x8F" ||
             word == "\xED\x95\xA9\xEA\xB3\x84") &&
            AllDigits(count))
            return true;
    }
    // line has a token, so back() is valid, and the caller has cut blanks at the end. The
    // permissions test keeps an entry that did not read and whose name ends in ":" from being
    // passed over as a heading.
    return line.back() == ':' && !IsPermissions(text(0));
}


}  // namespace

ListLineKind ParseListLine(std::string_view line, int currentYear, ListedEntry& entry)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ListedEntry parsed;
    ListLineKind kind = ParseUnixLine(line, currentYear, parsed);
    if (kind != ListLineKind::Entry)
        kind = ParseDosLine(line, parsed);
    if (kind == ListLineKind::Entry && !DayExists(parsed.time, parsed.yearListed))
        return ListLineKind::Unreadable;
    if (kind == ListLineKind::Entry) {
        EndOfDayRolledOver(parsed.time);
        entry = std::move(parsed);
        return kind;
    }
    std::size_t end = line.size();
    while (end > 0 && IsBlank(line[end - 1]))
        --end;
    return IsKnownNonEntry(line.substr(0, end)) ? ListLineKind::NotAnEntry : ListLineKind::Unreadable;
}

// The same reading for a listing held as one text. The year is captured once, so its lines agree
// even if the year turns meanwhile; CFtpFileFind does likewise when it feeds ParseListLine piece
// by piece.
ParsedListing ParseListing(std::string_view listing, int currentYear)
{
    return ParseLines(listing, [currentYear](std::string_view line, ListedEntry& entry) {
        return ParseListLine(line, currentYear, entry);
    });
}

