#pragma once

#include <string_view>

#include "ftp/FtpListingLines.h"
#include "ftp/FtpTypes.h"

// Reads the lines of a LIST reply. Understood forms:
//   Unix "ls -l" and its relatives: with or without the link count, owner and group
//   columns, owners by name or number, a size glued to the group column, sizes with a
//   k/M/G suffix, a device's "major, minor" (size 0), symbolic links by their own name (the
//   " -> target" part is dropped), the NetPresenz form; dates as "Jan 5 13:04" or
//   "Jan 5 2021", the day before the month, numeric months ("3 29 03:26"), month names in
//   English, German, French, Spanish, Italian, Dutch, Portuguese, Swedish and Hungarian,
//   "YYYY-MM-DD", "YYYY/MM/DD", "YYYY.MM.DD", "DD-MM-YYYY", "DD-mon-YY", "MM-DD HH:MM",
//   "MM-DD YYYY", Japanese, Chinese and Korean dates ("4月 18日 2003年", "2003년 4월 18일") in
//   UTF-8 and, for Japanese, code page 932; a comma after the day or the month ("Oct 08, 2002
//   09:47", "26. Juli, 20:10"); a year and a time together; times up to "24:00", which is
//   the next day's 00:00; owners and groups with blanks in them; a line with no date at all.
//   A date whose month is a word we do not know ("lut 29  2003") makes the line no entry,
//   in every form, whatever follows it. The name is everything after the single space that follows
//   the date (or the size), so leading, inner and trailing spaces stay part of it.
//   DOS/IIS "MM-DD-YY  HH:MMAM  <DIR>|size  name", with four-digit years (either end),
//   24-hour clocks, sizes with thousands separators, and size -1 (unknown, taken as 0).
// The date readers are in FtpListDates.h. Calendar fields are taken as listed, with no
// time-zone shift. The year form ("Jan 5 2021")
// gives 00:00:00; a form that lists no year gets currentYear, which the caller replaces by
// its own reckoning (yearListed tells the two apart). A field out of its range (hour 25,
// "-3:59", day 32) makes the line no entry.
ListLineKind ParseListLine(std::string_view line, int currentYear, ListedEntry& entry);

ParsedListing ParseListing(std::string_view listing, int currentYear);
