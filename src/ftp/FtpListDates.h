#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "ftp/FtpTypes.h"

// The readers of the dates LIST lines carry, in every form the line parser takes (see
// FtpListParser.h). Each reads one or a few blank-separated tokens and gives calendar fields
// as listed, with no time-zone shift, or nothing when the text is no such date.
namespace list_date {

// Where one blank-separated token of a line lies.
struct Token {
    std::size_t begin;
    std::size_t end;
};

bool AllDigits(std::string_view text);
// A number of digits only: no sign, no blank, at most maxDigits long.
std::optional<int> Number(std::string_view text, std::size_t maxDigits = 9);

bool ValidMonth(const std::optional<int>& month);
bool ValidDay(const std::optional<int>& day);
// A month by name (in the languages of ls), or as "4月"/"4월".
std::optional<int> Month(std::string_view text);
// A word in the place of a month name that is none we know ("lut", "Foo"): a line holding
// one is refused, never read another way.
bool LooksLikeMonthName(std::string_view text);
// "18", "18日", "18일", "18." (a day before its month).
std::optional<int> Day(std::string_view text);
// "2003", "2003年", "2003년", "2003.".
std::optional<int> Year(std::string_view text);
// "H:MM", "HH:MM" or "HH:MM:SS" into time; "24:00" is kept as hour 24 (EndOfDayRolledOver
// makes it the next day's 00:00). hasSeconds says whether seconds were listed.
bool ParseClock(std::string_view text, ListedTime& time, bool* hasSeconds = nullptr);
int CenturyOf(int twoDigitYear);
// A whole date in one token: "2003-04-18", "2003/04/18", "2003.04.18", "18-04-2003",
// "18.04.2003", "18-Apr-03", "2003年4月18日".
bool FullDate(std::string_view text, ListedTime& time);
// "04-18": month and day, no year.
bool MonthDay(std::string_view text, ListedTime& time);

// The day exists in its month (29 February only in a leap year, where the year is listed).
bool DayExists(const ListedTime& time, bool yearListed);
// "24:00" as the next day's 00:00, across the end of a month and of a year.
void EndOfDayRolledOver(ListedTime& time);

// The date of a Unix line, found at a token: its fields, whether it lists a year, and the
// index of its last token.
struct FoundDate {
    ListedTime time;
    bool yearListed = false;
    std::size_t last = 0;
};

class UnixDate {
public:
    UnixDate(std::string_view line, const std::vector<Token>& tokens, int currentYear)
        : m_line(line), m_tokens(tokens), m_nCurrentYear(currentYear) {}

    // Forms whose month is a name or a marked number, and whole-date tokens, beginning at
    // token i.
    std::optional<FoundDate> Named(std::size_t i) const;
    // "3 29 03:26": month and day as bare numbers, then a time or a year.
    std::optional<FoundDate> Numeric(std::size_t i) const;
    // Token i begins what reads as a date whose month is no name we know ("lut 29  2003",
    // "29 lut 12:00"): a day number beside a word, then a bare year or a time.
    bool UnknownMonthDate(std::size_t i) const;

    bool Has(std::size_t i) const { return i < m_tokens.size(); }
    std::string_view Text(std::size_t i) const
    {
        return m_line.substr(m_tokens[i].begin, m_tokens[i].end - m_tokens[i].begin);
    }

private:
    std::optional<FoundDate> Tail(FoundDate found, std::size_t at) const;
    // A time of day after the date's last token, if one follows.
    void TakeClockAfter(FoundDate& found) const;
    bool YearOrClock(std::size_t i) const;

    std::string_view m_line;
    const std::vector<Token>& m_tokens;
    int m_nCurrentYear;
};

}  // namespace list_date
