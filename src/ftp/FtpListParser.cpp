#include "ftp/FtpListParser.h"

#include <array>
#include <charconv>
#include <optional>

namespace {

struct Token {
    std::size_t begin;
    std::size_t end;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The first count blank-separated tokens of line (fewer when the line has fewer).
std::vector<Token> Tokens(std::string_view line, std::size_t count)
{
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (tokens.size() < count) {
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos == line.size())
            break;
        const std::size_t begin = pos;
        while (pos < line.size() && !IsBlank(line[pos]))
            ++pos;
        tokens.push_back({begin, pos});
    }
    return tokens;
}

std::optional<int> Number(std::string_view text, std::size_t maxDigits = 9)
{
    int value = 0;
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> Size(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<int> MonthNumber(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return std::nullopt;
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i])
            return static_cast<int>(i) + 1;
    return std::nullopt;
}

bool ValidDay(const std::optional<int>& day)
{
    return day && *day >= 1 && *day <= 31;
}

// "H:MM" or "HH:MM" into hour and minute.
bool ParseClock(std::string_view text, int& hour, int& minute)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return false;
    const std::optional<int> h = Number(text.substr(0, colon), 2);
    const std::optional<int> m = text.size() == colon + 3 ? Number(text.substr(colon + 1), 2)
                                                          : std::nullopt;
    if (!h || !m || *h > 23 || *m > 59)
        return false;
    hour = *h;
    minute = *m;
    return true;
}

bool IsPermissions(std::string_view text)
{
    if (text.size() < 10 || text.size() > 11)
        return false;
    if (std::string_view("-dlcbps").find(text[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (std::string_view("-rwxsStTlL").find(text[i]) == std::string_view::npos)
            return false;
    return true;
}

bool ParseUnixLine(std::string_view line, int currentYear, ListedEntry& entry)
{
    // Permissions, links, owner, [group], size, month, day, time or year: the date is found
    // among the first columns, so owner and group columns may come or go.
    const std::vector<Token> tokens = Tokens(line, 10);
    if (tokens.size() < 6)
        return false;
    auto text = [&](std::size_t i) {
        return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };
    if (!IsPermissions(text(0)))
        return false;
    const char kind = line[tokens[0].begin];
    const bool device = kind == 'c' || kind == 'b';

    for (std::size_t i = 2; i + 2 < tokens.size(); ++i) {
        const std::optional<int> month = MonthNumber(text(i));
        const std::optional<int> day = Number(text(i + 1), 2);
        if (!month || !ValidDay(day))
            continue;
        const std::optional<std::uint64_t> size = Size(text(i - 1));
        if (!size && !device)
            continue;

        ListedTime time;
        time.month = *month;
        time.day = *day;
        const std::string_view clockOrYear = text(i + 2);
        if (ParseClock(clockOrYear, time.hour, time.minute)) {
            time.year = currentYear;
        } else {
            const std::optional<int> year = Number(clockOrYear, 4);
            if (!year || clockOrYear.size() != 4)
                continue;
            time.year = *year;
        }

        const std::size_t nameBegin = tokens[i + 2].end + 1;
        if (nameBegin >= line.size())
            return false;
        std::string_view name = line.substr(nameBegin);
        if (kind == 'l') {
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos)
                name = name.substr(0, arrow);
        }
        if (name.empty())
            return false;
        entry.name.assign(name);
        entry.isDirectory = kind == 'd';
        entry.size = device ? 0 : *size;
        entry.time = time;
        return true;
    }
    return false;
}

// "01-15-24  03:45PM       <DIR>          name" or "... 1234 name"; 24-hour clocks and
// four-digit years are taken too.
bool ParseDosLine(std::string_view line, ListedEntry& entry)
{
    const std::vector<Token> tokens = Tokens(line, 3);
    if (tokens.size() < 3)
        return false;
    auto text = [&](std::size_t i) {
        return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };

    const std::string_view date = text(0);
    if (date.size() != 8 && date.size() != 10)
        return false;
    if (date[2] != '-' || date[5] != '-')
        return false;
    const std::optional<int> month = Number(date.substr(0, 2), 2);
    const std::optional<int> day = Number(date.substr(3, 2), 2);
    const std::optional<int> year = Number(date.substr(6), 4);
    if (!month || *month < 1 || *month > 12 || !ValidDay(day) || !year)
        return false;

    ListedTime time;
    time.month = *month;
    time.day = *day;
    time.year = date.size() == 10 ? *year : (*year < 70 ? 2000 + *year : 1900 + *year);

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
    if (!ParseClock(clock, time.hour, time.minute))
        return false;
    if (afternoon) {
        if (time.hour < 1 || time.hour > 12)
            return false;
        time.hour = time.hour % 12 + (*afternoon ? 12 : 0);
    }

    const std::string_view sizeOrDir = text(2);
    std::size_t nameBegin = tokens[2].end;
    if (sizeOrDir == "<DIR>") {
        entry.isDirectory = true;
        entry.size = 0;
        while (nameBegin < line.size() && IsBlank(line[nameBegin]))
            ++nameBegin;
    } else {
        const std::optional<std::uint64_t> size = Size(sizeOrDir);
        if (!size)
            return false;
        entry.isDirectory = false;
        entry.size = *size;
        ++nameBegin;
    }
    if (nameBegin >= line.size())
        return false;
    entry.name.assign(line.substr(nameBegin));
    entry.time = time;
    return true;
}

}  // namespace

bool ParseListLine(std::string_view line, int currentYear, ListedEntry& entry)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ListedEntry parsed;
    if (!ParseUnixLine(line, currentYear, parsed) && !ParseDosLine(line, parsed))
        return false;
    entry = std::move(parsed);
    return true;
}

std::vector<ListedEntry> ParseListing(std::string_view listing, int currentYear)
{
    std::vector<ListedEntry> entries;
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        const std::string_view line = listing.substr(0, end);
        ListedEntry entry;
        if (ParseListLine(line, currentYear, entry))
            entries.push_back(std::move(entry));
        if (end == std::string_view::npos)
            break;
        listing.remove_prefix(end + 1);
    }
    return entries;
}
