/*
 * Reads one line of a LIST reply, whose layout no standard fixes, into a ListedEntry.
 * ParseListLine tries the Unix layout, then the DOS one, then asks whether the line is a known
 * non-entry; anything else is Unreadable, so a doubtful line is reported instead of guessed at.
 * The Unix side splits the line into tokens and slides UnixDate along them until a date with a
 * size before it turns up; the name is what follows the date. The small readers return nothing, or
 * leave their output alone, when a text does not fit, which lets callers try one form after
 * another.
 */
#include "ftp/FtpListParser.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/AsciiCase.h"

namespace {

// Positions in the line rather than text, because the name is later cut from the line at a token's
// end, with its own blanks kept.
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

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A number of digits only: no sign, no blank, at most maxDigits long.
std::optional<int> Number(std::string_view text, std::size_t maxDigits = 9)
{
    // Nine digits stay below 2,147,483,647, so with the default limit from_chars cannot overflow
    // an int and its result needs no check.
    if (!AllDigits(text) || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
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

bool StripSuffix(std::string_view& text, std::string_view suffix)
{
    // A text that is nothing but the suffix is left as it is, so a lone mark does not turn into an
    // empty number.
    if (text.size() <= suffix.size() || !text.ends_with(suffix))
        return false;
    text.remove_suffix(suffix.size());
    return true;
}

// The CJK marks that follow the numbers of a date, in UTF-8 and (Japanese) code page 932.
constexpr std::array<std::string_view, 4> kYearMarks = {"\xE5\xB9\xB4", "\x94\x4E", "\xEB\x85\x84", "."};
constexpr std::array<std::string_view, 3> kMonthMarks = {"\xE6\x9C\x88", "\x8C\x8E", "\xEC\x9B\x94"};
// The dot must stay last here and in kYearMarks: FullDate leaves out the last element of both
// arrays, and HasYearMark takes just the first three year marks.
constexpr std::array<std::string_view, 4> kDayMarks = {"\xE6\x97\xA5", "\x93\xFA", "\xEC\x9D\xBC", "."};

// Takes off one mark at most, the first that fits, and tells whether there was one. Day and Year
// ignore the answer, since their mark is optional; Month depends on it.
template <std::size_t N>
bool StripAnySuffix(std::string_view& text, const std::array<std::string_view, N>& marks)
{
    for (const std::string_view mark : marks)
        if (StripSuffix(text, mark))
            return true;
    return false;
}

// Month names as ls writes them in the languages our users' servers speak, lower case,
// without a trailing dot; accented letters in UTF-8 and in ISO 8859-1.
std::optional<int> MonthName(std::string_view text)
{
    static const std::array<std::vector<std::string_view>, 12> kNames = {{
        {"jan", "janv", "janvier", "ene", "gen", "j\xC3\xA4n", "j\xE4n", "january", "januar"},
        {"feb", "f\xC3\xA9vr", "f\xE9vr", "fevr", "f\xC3\xA9v", "f\xE9v", "fev", "febr", "february", "februar"},
        {"mar", "m\xC3\xA4r", "m\xE4r", "mrz", "mars", "m\xC3\xA1rc", "m\xE1rc", "marc", "mrt", "march", "m\xC3\xA4rz"},
        {"apr", "avr", "avril", "abr", "\xC3\xA1pr", "\xE1pr", "april"},
        {"may", "mai", "mag", "m\xC3\xA1j", "m\xE1j", "maj", "mei"},
        {"jun", "juin", "giu", "j\xC3\xBAn", "j\xFAn", "june", "juni"},
        {"jul", "juil", "lug", "j\xC3\xBAl", "j\xFAl", "july", "juli"},
        {"aug", "ao\xC3\xBBt", "ao\xFBt", "aout", "ago", "august"},
        {"sep", "sept", "set", "szept", "szep", "september"},
        {"oct", "okt", "ott", "out", "october", "oktober"},
        {"nov", "november"},
        {"dec", "dez", "d\xC3\xA9\x63", "d\xE9\x63", "dic", "december", "dezember"},
    }};
    // Abbreviations such as "avr." come with a dot. A text of just "." becomes empty and is
    // refused below.
    if (text.ends_with('.'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    const std::string lower = AsciiLower(text);
    // The whole text has to match, so "marble" is no month. The index counts from 0: "apr" stands
    // at 3 and gives 4.
    for (std::size_t month = 0; month < kNames.size(); ++month)
        for (const std::string_view name : kNames[month])
            if (lower == name)
                return static_cast<int>(month) + 1;
    return std::nullopt;
}

bool ValidMonth(const std::optional<int>& month)
{
    return month && *month >= 1 && *month <= 12;
}

bool ValidDay(const std::optional<int>& day)
{
    return day && *day >= 1 && *day <= 31;
}

// A month by name or as "4月"/"4월".
std::optional<int> Month(std::string_view text)
{
    if (const std::optional<int> byName = MonthName(text))
        return byName;
    // A bare "4" is refused here and left to UnixDate::Numeric, since it could as well be an id or
    // a size. "13月" fails the range.
    if (StripAnySuffix(text, kMonthMarks)) {
        const std::optional<int> month = Number(text, 2);
        if (ValidMonth(month))
            return month;
    }
    return std::nullopt;
}

// "18", "18日", "18일", "18." (day before a month).
std::optional<int> Day(std::string_view text)
{
    StripAnySuffix(text, kDayMarks);
    const std::optional<int> day = Number(text, 2);
    return ValidDay(day) ? day : std::nullopt;
}

// Asks for four digits and 1900 or later, which keeps many sizes from passing as a year: "1234"
// and "20480" give nothing, "2003" and "2003年" give 2003.
std::optional<int> Year(std::string_view text)
{
    StripAnySuffix(text, kYearMarks);
    const std::optional<int> year = text.size() == 4 ? Number(text, 4) : std::nullopt;
    return year && *year >= 1900 ? year : std::nullopt;
}

// "H:MM", "HH:MM" or "HH:MM:SS" into time; "24:00" is the end of the day. hasSeconds says
// whether seconds were listed.
bool ParseClock(std::string_view text, ListedTime& time, bool* hasSeconds = nullptr)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return false;
    const std::optional<int> h = Number(text.substr(0, colon), 2);
    std::string_view rest = text.substr(colon + 1);
    std::optional<int> s = 0;
    // For "12:00:05" rest is "00:05" here and the seconds are split off. "12:00:5" leaves "00:5",
    // which is neither this form nor a two-digit minute, and fails.
    const bool seconds = rest.size() == 5 && rest[2] == ':';
    if (seconds) {
        s = Number(rest.substr(3), 2);
        rest = rest.substr(0, 2);
    }
    const std::optional<int> m = rest.size() == 2 ? Number(rest, 2) : std::nullopt;
    if (!h || !m || !s || *m > 59 || *s > 59)
        return false;
    // Hour 24 is stored as 24 and not moved to the next day; AsUtc in FtpFileFind.cpp leaves that
    // to timegm, which carries it over.
    if (*h > 24 || (*h == 24 && (*m != 0 || *s != 0)))
        return false;
    // time is written only after all parts have passed, so a caller may hand in a half-filled date
    // and go on using it after a failure, as Tail does.
    time.hour = *h;
    time.minute = *m;
    time.second = *s;
    if (hasSeconds)
        *hasSeconds = seconds;
    return true;
}

// The window runs from 1970 to 2069: 69 gives 2069, 70 gives 1970.
int CenturyOf(int twoDigitYear)
{
    return twoDigitYear < 70 ? 2000 + twoDigitYear : 1900 + twoDigitYear;
}

// Checks the ranges of month and day only. Whether the day exists in its month is left to
// DayExists, which also knows whether the year was listed.
bool SetDate(std::optional<int> year, std::optional<int> month, std::optional<int> day, ListedTime& time)
{
    if (!year || !ValidMonth(month) || !ValidDay(day))
        return false;
    time.year = *year;
    time.month = *month;
    time.day = *day;
    return true;
}

// A whole date in one token: "2003-04-18", "2003/04/18", "2003.04.18", "18-04-2003",
// "18.04.2003", "18-Apr-03", "2003年4月18日".
bool FullDate(std::string_view text, ListedTime& time)
{
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    // The CJK form first: number, mark, number, mark, number, mark.
    for (const auto& marks : {std::vector<std::string_view>(kYearMarks.begin(), kYearMarks.end() - 1),
                              std::vector<std::string_view>(kMonthMarks.begin(), kMonthMarks.end()),
                              std::vector<std::string_view>(kDayMarks.begin(), kDayMarks.end() - 1)}) {
        // Each round takes one number and its mark off rest: "2003年4月18日" leaves "4月18日", then
        // "18日", then nothing. A round without its mark ends the attempt.
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        bool marked = false;
        for (const std::string_view mark : marks) {
            if (digits > 0 && rest.substr(digits).starts_with(mark)) {
                parts.push_back(rest.substr(0, digits));
                rest.remove_prefix(digits + mark.size());
                marked = true;
                break;
            }
        }
        if (!marked)
            break;
    }
    // Leftover text means this form did not fit. The separators below then start again from text,
    // not from what is left in rest.
    if (parts.size() == 3 && rest.empty())
        return SetDate(Year(parts[0]), Number(parts[1], 2), Number(parts[2], 2), time);

    for (const char separator : {'-', '/', '.'}) {
        const std::size_t first = text.find(separator);
        const std::size_t second = first == std::string_view::npos ? first : text.find(separator, first + 1);
        // Exactly two separators are needed. The first kind that has them decides: if its parts
        // make no date, the later kinds are not tried.
        if (second == std::string_view::npos || text.find(separator, second + 1) != std::string_view::npos)
            continue;
        const std::string_view a = text.substr(0, first);
        const std::string_view b = text.substr(first + 1, second - first - 1);
        const std::string_view c = text.substr(second + 1);
        std::optional<int> year;
        std::optional<int> month;
        std::optional<int> day;
        if (a.size() == 4) {  // year first
            year = Year(a);
            month = Number(b, 2);
            day = Number(c, 2);
        } else if (c.size() == 4 && AllDigits(b)) {  // day first, month second
            year = Year(c);
            day = Number(a, 2);
            month = Number(b, 2);
            // Swaps only when the day-first reading cannot be true: "04-18-2003" gives day 4 and
            // month 18 and is turned round, while "04-05-2003" stays 4 May.
            if (!ValidMonth(month) && ValidMonth(day) && ValidDay(month))
                std::swap(day, month);  // "04-18-2003": the month came first
        } else if (separator == '-' && MonthName(b)) {  // "18-Apr-03"
            day = Number(a, 2);
            month = MonthName(b);
            if (c.size() == 2 && AllDigits(c))
                year = CenturyOf(*Number(c, 2));
            else
                year = Year(c);
        }
        return SetDate(year, month, day, time);
    }
    return false;
}

// "04-18": month and day, no year.
bool MonthDay(std::string_view text, ListedTime& time)
{
    if (text.size() != 5 || text[2] != '-')
        return false;
    const std::optional<int> month = Number(text.substr(0, 2), 2);
    const std::optional<int> day = Number(text.substr(3), 2);
    if (!ValidMonth(month) || !ValidDay(day))
        return false;
    time.month = *month;
    time.day = *day;
    return true;
}

// The date of a Unix line, found at token i: its fields, whether it lists a year, and the
// index of its last token.
struct FoundDate {
    ListedTime time;
    bool yearListed = false;
    std::size_t last = 0;
};

// Reads a date that starts at a given token of one Unix line. It keeps a view of the line and a
// reference to the tokens, so both must outlive it. Named and Numeric expect i to be a token's
// index and return nothing when no date starts there. Text checks no bounds, hence the Has before
// each later token is read.
class UnixDate {
public:
    UnixDate(std::string_view line, const std::vector<Token>& tokens, int currentYear)
        : m_line(line), m_tokens(tokens), m_nCurrentYear(currentYear) {}

    // Forms whose month is a name or a marked number, and whole-date tokens.
    std::optional<FoundDate> Named(std::size_t i) const
    {
        FoundDate found;
        // A whole date carries its year, so a time after it is optional. When there is one, last
        // moves on to it, or the time would become part of the name.
        if (FullDate(Text(i), found.time)) {
            found.yearListed = true;
            found.last = i;
            ListedTime clock;
            if (Has(i + 1) && ParseClock(Text(i + 1), clock))
                CopyClock(clock, found.time, found.last, i + 1);
            return found;
        }
        if (MonthDay(Text(i), found.time))
            return Tail(found, i + 1);
        // Year first, the Korean and Chinese way: "2003년 4월 18일".
        if (Has(i + 2) && HasYearMark(Text(i))) {
            const std::optional<int> year = Year(Text(i));
            const std::optional<int> month = Month(Text(i + 1));
            const std::optional<int> day = Day(Text(i + 2));
            if (year && month && day) {
                found.time.year = *year;
                found.time.month = *month;
                found.time.day = *day;
                found.yearListed = true;
                found.last = i + 2;
                ListedTime clock;
                if (Has(i + 3) && ParseClock(Text(i + 3), clock))
                    CopyClock(clock, found.time, found.last, i + 3);
                return found;
            }
        }
        if (!Has(i + 1))
            return std::nullopt;
        if (const std::optional<int> month = Month(Text(i)); month && Day(Text(i + 1))) {
            found.time.month = *month;
            found.time.day = *Day(Text(i + 1));
            return Tail(found, i + 2);
        }
        // Day first, as in "18 Apr 12:00". A small size before a month gets this far too: in "18
        // Apr 5 12:00" the 18 reads as a day, but Tail then meets "5", neither time nor year, and
        // the search goes on to find 5 April at the next token.
        if (const std::optional<int> month = Month(Text(i + 1)); month && Day(Text(i))) {
            found.time.month = *month;
            found.time.day = *Day(Text(i));
            return Tail(found, i + 2);
        }
        return std::nullopt;
    }

    // "3 29 03:26": month and day as bare numbers, then a time or a year.
    std::optional<FoundDate> Numeric(std::size_t i) const
    {
        if (!Has(i + 1))
            return std::nullopt;
        const std::optional<int> month = Number(Text(i), 2);
        const std::optional<int> day = Number(Text(i + 1), 2);
        if (!ValidMonth(month) || !ValidDay(day))
            return std::nullopt;
        FoundDate found;
        found.time.month = *month;
        found.time.day = *day;
        // Two small numbers prove little, as ids look the same. In "10 10 1234 3 29 03:26" the
        // pair 10 10 is dropped because Tail finds 1234 to be neither a time nor a year, and the
        // search moves on to 3 29.
        return Tail(found, i + 2);
    }

    bool Has(std::size_t i) const { return i < m_tokens.size(); }
    std::string_view Text(std::size_t i) const
    {
        return m_line.substr(m_tokens[i].begin, m_tokens[i].end - m_tokens[i].begin);
    }

private:
    // A bare number is not enough for the year-first form: a size of 2048 before "4월 18일" would be
    // read as the year. The text is a copy, so the caller's keeps its mark.
    static bool HasYearMark(std::string_view text)
    {
        return StripAnySuffix(text, std::array<std::string_view, 3>{kYearMarks[0], kYearMarks[1], kYearMarks[2]});
    }
    // Copies the time of day alone. clock had no date read into it, and assigning it whole would
    // overwrite the date already found.
    static void CopyClock(const ListedTime& clock, ListedTime& time, std::size_t& last, std::size_t at)
    {
        time.hour = clock.hour;
        time.minute = clock.minute;
        time.second = clock.second;
        last = at;
    }

    // After month and day: a time of day (no year), or a year (no time); a time with seconds
    // may be followed by its year ("12:00:05 2019"), and a year by its time.
    std::optional<FoundDate> Tail(FoundDate found, std::size_t at) const
    {
        if (!Has(at))
            return std::nullopt;
        bool hasSeconds = false;
        if (ParseClock(Text(at), found.time, &hasSeconds)) {
            // A time in this place means that the year was left out. The current one just fills
            // the field, and yearListed stays false to tell so.
            found.time.year = m_nCurrentYear;
            found.last = at;
            // A year is looked for only after seconds. In "Apr 18 12:00 2019" the 2019 is the
            // file's name and must not be swallowed.
            if (hasSeconds && Has(at + 1)) {
                if (const std::optional<int> year = Year(Text(at + 1))) {
                    found.time.year = *year;
                    found.yearListed = true;
                    found.last = at + 1;
                }
            }
            return found;
        }
        const std::optional<int> year = Year(Text(at));
        if (!year)
            return std::nullopt;
        found.time.year = *year;
        found.yearListed = true;
        found.last = at;
        ListedTime clock;
        if (Has(at + 1) && ParseClock(Text(at + 1), clock))
            CopyClock(clock, found.time, found.last, at + 1);
        return found;
    }

    std::string_view m_line;
    const std::vector<Token>& m_tokens;
    int m_nCurrentYear;
};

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

// The size column: digits; "1.5k", "12M", "3G" (binary multiples); or digits glued to the
// group name before them ("staff12345").
std::optional<std::uint64_t> UnixSize(std::string_view text, bool mayBeGlued)
{
    if (const std::optional<std::uint64_t> plain = Size(text))
        return plain;
    if (text.size() >= 2) {
        // Setting bit 0x20 turns a capital letter into a small one, so "K" and "k" go the same
        // way. An unknown unit leaves shift at 0, which the test below turns down.
        const char unit = static_cast<char>(text.back() | 0x20);
        const std::size_t shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : unit == 't' ? 40 : 0;
        const std::string_view number = text.substr(0, text.size() - 1);
        const std::size_t dot = number.find('.');
        const std::string_view whole = number.substr(0, dot);
        const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
        if (shift != 0 && AllDigits(whole) && whole.size() <= 9 &&
            (dot == std::string_view::npos || (AllDigits(fraction) && fraction.size() <= 3))) {
            std::uint64_t scaled = *Size(whole) << shift;
            // The fraction is scaled in whole numbers and rounded to the nearest byte. "1.5k"
            // gives 1024 for the 1, then (5 * 1024 + 5) / 10 = 512, together 1536.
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
        // Digits must be there without being the whole text: "staff12345" gives 12345, "staff"
        // gives nothing.
        if (digits > 0 && digits < text.size())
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

// Answers Entry or Unreadable, never NotAnEntry, and writes entry only for the former, so
// ParseListLine can go on to the DOS layout with the same object.
ListLineKind ParseUnixLine(std::string_view line, int currentYear, ListedEntry& entry)
{
    const std::vector<Token> tokens = Tokens(line, 12);
    if (tokens.empty() || !IsPermissions(line.substr(tokens[0].begin, tokens[0].end - tokens[0].begin)))
        return ListLineKind::Unreadable;
    const char kind = line[tokens[0].begin];
    const bool device = kind == 'c' || kind == 'b';
    const UnixDate date(line, tokens, currentYear);

    // The date is found among the first columns, so the columns before it may come or go:
    // first the forms with a month name, then bare numbers, which owner ids could imitate.
    for (const bool numeric : {false, true}) {
        // Starts at 2 because the permissions and at least one column, the size, come before a
        // date. The first match wins, so a date inside the file's name is not reached.
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            const std::optional<FoundDate> found = numeric ? date.Numeric(i) : date.Named(i);
            if (!found)
                continue;
            // The token before the date has to read as a size, otherwise the match is dropped and
            // the search goes on. Devices are let through, as they list device numbers there, and
            // get size 0.
            const std::optional<std::uint64_t> size = UnixSize(date.Text(i - 1), i >= 3);
            if (!size && !device)
                continue;
            ListedEntry parsed;
            // One blank alone separates the date from the name. When nothing follows it, the line
            // is given up rather than searched for another date.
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
        // The tokens of the name are tested too, so an undated entry called "may" is Unreadable. A
        // bare "2003" passes, because it may be a size.
        ListedTime ignored;
        const std::string_view text = date.Text(i);
        if (ParseClock(text, ignored) || Month(text) || (Year(text) && !AllDigits(text)) || FullDate(text, ignored) ||
            MonthDay(text, ignored) || text.find(':') != std::string_view::npos)
            return ListLineKind::Unreadable;
    }
    std::optional<std::size_t> sizeAt;
    // Keeps the last number in columns 1 to 4 that has a token after it. In "-rw-r--r-- 1 owner
    // group 1234 name" that is first the 1, then 1234 in column 4.
    for (std::size_t i = 1; i + 1 < tokens.size() && i <= 4; ++i)
        if (Size(date.Text(i)))
            sizeAt = i;
    // With another number right after it, nothing tells whether that one is the size or the name,
    // so the line is refused.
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
    // Date, time and size or "<DIR>" are the only columns; what follows is the name, whatever
    // blanks it holds.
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
    // The length is tested before the dashes are, so the indexes stay inside the token.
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
        // The marker is glued to the time, as in "03:45PM". Without one, afternoon stays empty and
        // the clock counts as a 24-hour one.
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
        // A 12-hour clock has no hour 0 and none above 12, so "13:05PM" is refused instead of
        // becoming hour 13.
        if (time.hour < 1 || time.hour > 12)
            return ListLineKind::Unreadable;
        // The remainder turns 12 into 0 before the half day is added: 12:05AM gives 0, 12:05PM
        // gives 12, 03:45PM gives 15.
        time.hour = time.hour % 12 + (*afternoon ? 12 : 0);
    }

    const std::string_view sizeOrDir = text(2);
    std::size_t nameBegin = tokens[2].end;
    ListedEntry parsed;
    if (sizeOrDir == "<DIR>") {
        parsed.isDirectory = true;
        // The blanks after "<DIR>" fill up the size column and are skipped. After a size just one
        // blank is, so a file's name may begin with blanks.
        while (nameBegin < line.size() && IsBlank(line[nameBegin]))
            ++nameBegin;
    } else {
        const std::optional<std::uint64_t> size = DosSize(sizeOrDir);
        if (!size)
            return ListLineKind::Unreadable;
        parsed.size = *size;
        ++nameBegin;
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

// The day exists in its month (29 February only in a leap year, where the year is listed).
bool DayExists(const ListedEntry& entry)
{
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const ListedTime& time = entry.time;
    // month must be 1 to 12, or the index leaves the table; the date readers check that. February
    // counts 29 here, so its 30th fails whatever the year.
    if (time.day > kDays[static_cast<std::size_t>(time.month - 1)])
        return false;
    const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
    // Without a listed year time.year is just the current one, and the 29th may belong to an
    // earlier leap year, so it is let through.
    return !(entry.yearListed && time.month == 2 && time.day == 29 && !leap);
}

}  // namespace

// Sorts one line into Entry, NotAnEntry or Unreadable, and changes entry only for the first.
// currentYear goes into Unix lines that list a time but no year; DOS lines bring their own.
ListLineKind ParseListLine(std::string_view line, int currentYear, ListedEntry& entry)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ListedEntry parsed;
    ListLineKind kind = ParseUnixLine(line, currentYear, parsed);
    if (kind != ListLineKind::Entry)
        kind = ParseDosLine(line, parsed);
    // A date such as 31 April makes the line Unreadable at once, before the test for non-entries,
    // so it cannot be skipped as a heading.
    if (kind == ListLineKind::Entry && !DayExists(parsed))
        return ListLineKind::Unreadable;
    if (kind == ListLineKind::Entry) {
        entry = std::move(parsed);
        return kind;
    }
    // Blanks at the end are cut only now, because in an entry they are part of the name.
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
