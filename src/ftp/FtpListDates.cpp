/*
 * Turns blank-separated tokens of a listing line into calendar fields, and gives nothing where the
 * text is no date. Free functions read one token each, and the UnixDate methods join their answers
 * over neighbouring tokens, starting from an index the caller picks. Named and Numeric settle
 * month and day, then mostly hand over to Tail, which demands a time or a year after them and
 * records the last token used. The readers check ranges only, so DayExists has to confirm the day
 * against its month, and hour 24 stays in the result until EndOfDayRolledOver moves it. UnixDate
 * keeps a view of the line and a reference to the token vector, so both must outlive it.
 */
#include "ftp/FtpListDates.h"

#include <array>
#include <charconv>
#include <string>

#include "platform/AsciiCase.h"

namespace list_date {

namespace {

// Text that is nothing but the suffix is left whole, so a lone "." never turns into an empty
// token. The view is changed only when the answer is true.
bool StripSuffix(std::string_view& text, std::string_view suffix)
{
    if (text.size() <= suffix.size() || !text.ends_with(suffix))
        return false;
    text.remove_suffix(suffix.size());
    return true;
}

// The CJK marks that follow the numbers of a date, in UTF-8 and (Japanese) code page 932.
constexpr std::array<std::string_view, 4> kYearMarks = {"\xE5\xB9\xB4", "\x94\x4E", "\xEB\x85\x84", "."};
constexpr std::array<std::string_view, 3> kMonthMarks = {"\xE6\x9C\x88", "\x8C\x8E", "\xEC\x9B\x94"};
// The "." has to stay last here and in kYearMarks: FullDate drops the last element of both to get
// the CJK marks alone, and HasYearMark takes the first three year marks by index.
constexpr std::array<std::string_view, 4> kDayMarks = {"\xE6\x97\xA5", "\x93\xFA", "\xEC\x9D\xBC", "."};

template <std::size_t N>
bool StripAnySuffix(std::string_view& text, const std::array<std::string_view, N>& marks)
{
    // At most one mark goes, the first that fits.
    for (const std::string_view mark : marks)
        if (StripSuffix(text, mark))
            return true;
    return false;
}

// Month names as ls writes them in the languages our users' servers speak, lower case,
// without a trailing dot; accented letters in UTF-8 and in ISO 8859-1.
std::optional<int> MonthName(std::string_view text)
{
    // The "c" after an accented letter is written \x63 because a plain c is a hex digit and would
    // be read as part of the escape before it.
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
    if (text.ends_with('.'))
        text.remove_suffix(1);
    // No name in the table is longer than ten bytes, so longer words are turned away before they
    // are copied and compared.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    const std::string lower = AsciiLower(text);
    for (std::size_t month = 0; month < kNames.size(); ++month)
        for (const std::string_view name : kNames[month])
            if (lower == name)
                return static_cast<int>(month) + 1;
    return std::nullopt;
}

bool SetDate(std::optional<int> year, std::optional<int> month, std::optional<int> day, ListedTime& time)
{
    // Nothing is written unless all three parts are good, so a caller can try another form on the
    // same time after a failure. A day such as 31 April passes here.
    if (!year || !ValidMonth(month) || !ValidDay(day))
        return false;
    time.year = *year;
    time.month = *month;
    time.day = *day;
    return true;
}

// A separator some forms put after a day or a month ("Oct 08, 2002", "26. Juli, 20:10").
std::string_view WithoutComma(std::string_view text)
{
    if (text.size() > 1 && text.back() == ',')
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<int> Number(std::string_view text, std::size_t maxDigits)
{
    // The digit limit also guards the conversion below, whose result is not checked: with at most
    // 9 digits the value fits a 32-bit int. Leading zeros are fine, "08" gives 8.
    if (!AllDigits(text) || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool ValidMonth(const std::optional<int>& month)
{
    return month && *month >= 1 && *month <= 12;
}

bool ValidDay(const std::optional<int>& day)
{
    return day && *day >= 1 && *day <= 31;
}

// A bare number is refused, since "4" could be a day or a count; only a name or a marked number
// counts. "4月" gives 4, "13月" gives nothing. Bare months are left to UnixDate::Numeric.
std::optional<int> Month(std::string_view text)
{
    text = WithoutComma(text);
    if (const std::optional<int> byName = MonthName(text))
        return byName;
    if (StripAnySuffix(text, kMonthMarks)) {
        const std::optional<int> month = Number(text, 2);
        if (ValidMonth(month))
            return month;
    }
    return std::nullopt;
}

std::optional<int> Day(std::string_view text)
{
    // The comma goes first because it stands outermost: a mark before it could not be found as a
    // suffix otherwise.
    text = WithoutComma(text);
    StripAnySuffix(text, kDayMarks);
    const std::optional<int> day = Number(text, 2);
    return ValidDay(day) ? day : std::nullopt;
}

std::optional<int> Year(std::string_view text)
{
    StripAnySuffix(text, kYearMarks);
    // Exactly four digits must remain once the mark is gone, and the value must reach 1900, so
    // "0418" or a short number is not taken for a year.
    const std::optional<int> year = text.size() == 4 ? Number(text, 4) : std::nullopt;
    return year && *year >= 1900 ? year : std::nullopt;
}

bool ParseClock(std::string_view text, ListedTime& time, bool* hasSeconds)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return false;
    const std::optional<int> h = Number(text.substr(0, colon), 2);
    std::string_view rest = text.substr(colon + 1);
    std::optional<int> s = 0;
    // With seconds, what follows the first colon is five characters: "03:26:05" leaves "26:05",
    // from which 05 is read as seconds and 26 is kept as the minutes.
    const bool seconds = rest.size() == 5 && rest[2] == ':';
    if (seconds) {
        s = Number(rest.substr(3), 2);
        rest = rest.substr(0, 2);
    }
    const std::optional<int> m = rest.size() == 2 ? Number(rest, 2) : std::nullopt;
    if (!h || !m || !s || *m > 59 || *s > 59)
        return false;
    // Hour 24 is accepted only as the exact end of a day: "24:00" and "24:00:00" pass, "24:01"
    // does not.
    if (*h > 24 || (*h == 24 && (*m != 0 || *s != 0)))
        return false;
    // The fields and hasSeconds are set only after every check, so a failed call leaves the
    // caller's values as they were.
    time.hour = *h;
    time.minute = *m;
    time.second = *s;
    if (hasSeconds)
        *hasSeconds = seconds;
    return true;
}

int CenturyOf(int twoDigitYear)
{
    // The pivot is 70: 69 becomes 2069 and 70 becomes 1970.
    return twoDigitYear < 70 ? 2000 + twoDigitYear : 1900 + twoDigitYear;
}

bool FullDate(std::string_view text, ListedTime& time)
{
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    // The CJK form first: number, mark, number, mark, number, mark.
    for (const auto& marks : {std::vector<std::string_view>(kYearMarks.begin(), kYearMarks.end() - 1),
                              std::vector<std::string_view>(kMonthMarks.begin(), kMonthMarks.end()),
                              std::vector<std::string_view>(kDayMarks.begin(), kDayMarks.end() - 1)}) {
        // Each round takes one number and its mark off the front. "2003年4月18日" gives 2003, 4 and
        // 18 and leaves rest empty; a round without a mark ends the loop, and the separator forms
        // below start again from the whole text.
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
    if (parts.size() == 3 && rest.empty())
        return SetDate(Year(parts[0]), Number(parts[1], 2), Number(parts[2], 2), time);

    for (const char separator : {'-', '/', '.'}) {
        const std::size_t first = text.find(separator);
        const std::size_t second = first == std::string_view::npos ? first : text.find(separator, first + 1);
        // The separator must occur exactly twice. The first one that does decides the outcome,
        // even if its parts then prove to be no date.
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
            // Swapped only when the listed order is impossible: day 4 and month 18 become 18
            // April, while "04-05-2003" stays 4 May.
            if (!ValidMonth(month) && ValidMonth(day) && ValidDay(month))
                std::swap(day, month);  // "04-18-2003": the month came first
        } else if (separator == '-' && MonthName(b)) {  // "18-Apr-03"
            // "18-Apr-2003" arrives here too, because the branch above wants digits in the middle.
            // A two-digit year goes through CenturyOf, so "03" is 2003.
            day = Number(a, 2);
            month = MonthName(b);
            if (c.size() == 2 && AllDigits(c))
                year = CenturyOf(*Number(c, 2));
            else
                year = Year(c);
        }
        // When no branch matched, the three values are still empty and SetDate answers false.
        return SetDate(year, month, day, time);
    }
    return false;
}

bool MonthDay(std::string_view text, ListedTime& time)
{
    // The fixed width keeps out longer dashed tokens. The year is left untouched for Tail to fill
    // in.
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



bool LooksLikeMonthName(std::string_view text)
{
    text = WithoutComma(text);
    if (text.size() > 1 && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 12)
        return false;
    for (const char c : text) {
        // Plain char may be signed, which would make accented bytes negative and fail the 0x80
        // test. Any such byte counts as a letter, whatever the encoding.
        const auto b = static_cast<unsigned char>(c);
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80))
            return false;
    }
    return true;
}

bool DayExists(const ListedTime& time, bool yearListed)
{
    // The month is used as an index, so it must already be 1 to 12. February has 29 here; without
    // a listed year that day is accepted, as the year in time is then only assumed.
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (time.day > kDays[static_cast<std::size_t>(time.month - 1)])
        return false;
    const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
    return !(yearListed && time.month == 2 && time.day == 29 && !leap);
}

// 28 February 2003 24:00 becomes 1 March 2003, and 31 December 2003 24:00 becomes 1 January 2004.
// DayExists has to be asked before this: 31 April 24:00 turns into 1 May, and the impossible day
// can no longer be seen.
void EndOfDayRolledOver(ListedTime& time)
{
    if (time.hour != 24)
        return;
    const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
    const int daysInMonth = time.month == 2 ? (leap ? 29 : 28)
                            : (time.month == 4 || time.month == 6 || time.month == 9 || time.month == 11) ? 30
                                                                                                           : 31;
    time.hour = 0;
    if (time.day < daysInMonth) {
        ++time.day;
        return;
    }
    time.day = 1;
    if (time.month < 12) {
        ++time.month;
        return;
    }
    time.month = 1;
    ++time.year;
}

namespace {
bool HasYearMark(std::string_view text)
{
    // The mark is stripped from this function's own copy of the view, so the caller's token keeps
    // it. The "." is left out, since it also follows plain day numbers.
    return StripAnySuffix(text, std::array<std::string_view, 3>{kYearMarks[0], kYearMarks[1], kYearMarks[2]});
}
}  // namespace

std::optional<FoundDate> UnixDate::Named(std::size_t i) const
{
    FoundDate found;
    if (FullDate(Text(i), found.time)) {
        found.yearListed = true;
        found.last = i;
        TakeClockAfter(found);
        return found;
    }
    // Once the token reads as month and day, Tail's answer is final, and no later form is tried.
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
            TakeClockAfter(found);
            return found;
        }
    }
    if (!Has(i + 1))
        return std::nullopt;
    // "Oct 08, 2002 09:47" comes here too: the comma after the day does not count.
    if (const std::optional<int> month = Month(Text(i)); month && Day(Text(i + 1))) {
        // For "Oct 08, 2002 09:47" this sets 10 and 8, and Tail goes on at "2002".
        found.time.month = *month;
        found.time.day = *Day(Text(i + 1));
        return Tail(found, i + 2);
    }
    // And "26. Juli, 20:10", the day first, a comma after the month.
    if (const std::optional<int> month = Month(Text(i + 1)); month && Day(Text(i))) {
        found.time.month = *month;
        found.time.day = *Day(Text(i));
        return Tail(found, i + 2);
    }
    return std::nullopt;
}

std::optional<FoundDate> UnixDate::Numeric(std::size_t i) const
{
    if (!Has(i + 1))
        return std::nullopt;
    const std::optional<int> month = Number(Text(i), 2);
    const std::optional<int> day = Number(Text(i + 1), 2);
    // The order is fixed as month then day: "18 4 2003" is refused, not swapped. Two small numbers
    // alone are no date either, because Tail needs a year or a time after them.
    if (!ValidMonth(month) || !ValidDay(day))
        return std::nullopt;
    FoundDate found;
    found.time.month = *month;
    found.time.day = *day;
    return Tail(found, i + 2);
}

bool UnixDate::UnknownMonthDate(std::size_t i) const
{
    if (!Has(i + 2))
        return false;
    // Known month names pass this test as well, so a true answer points to an unknown month only
    // where Named found nothing at the same token.
    const bool wordThenDay = LooksLikeMonthName(Text(i)) && Day(Text(i + 1));
    const bool dayThenWord = Day(Text(i)) && LooksLikeMonthName(Text(i + 1));
    return (wordThenDay || dayThenWord) && YearOrClock(i + 2);
}

bool UnixDate::YearOrClock(std::size_t i) const
{
    // A bare year only: "2003년" after a group and a small size begins a date of its own.
    ListedTime ignored;
    return (AllDigits(Text(i)) && Year(Text(i))) || ParseClock(Text(i), ignored);
}

void UnixDate::TakeClockAfter(FoundDate& found) const
{
    ListedTime clock;
    // found.last must already be the date's final token. It moves on only if a time is read, so
    // the caller can continue right after it either way.
    if (!Has(found.last + 1) || !ParseClock(Text(found.last + 1), clock))
        return;
    found.time.hour = clock.hour;
    found.time.minute = clock.minute;
    found.time.second = clock.second;
    ++found.last;
}

// After month and day: a time of day (no year), or a year (no time); a time with seconds
// may be followed by its year ("12:00:05 2019"), and a year by its time.
std::optional<FoundDate> UnixDate::Tail(FoundDate found, std::size_t at) const
{
    if (!Has(at))
        return std::nullopt;
    bool hasSeconds = false;
    if (ParseClock(Text(at), found.time, &hasSeconds)) {
        // This year is an assumption, and yearListed stays false to say so, unless a listed year
        // replaces it below.
        found.time.year = m_nCurrentYear;
        found.last = at;
        // A year is looked for only after a time with seconds. After "12:00", a following "2019"
        // is left alone, as it may be the entry's name.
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
    TakeClockAfter(found);
    return found;
}

}  // namespace list_date
