#pragma once

#include <string_view>
#include <vector>

#include "ftp/FtpTypes.h"

// Reads the lines of a LIST reply. Understood forms:
//   Unix "ls -l", with or without the group column, owners by name or number, device entries
//   (size 0), symbolic links by their own name (the " -> target" part is dropped); the name is
//   everything after the single space that follows the time or year, so leading, inner and
//   trailing spaces stay part of it;
//   DOS/IIS "MM-DD-YY  HH:MMAM  <DIR>|size  name".
// Calendar fields are taken as listed, with no time-zone shift. The year form ("Jan 5 2021")
// gives 00:00:00; the time form ("Jan 5 13:04") lists no year and gets currentYear, which the
// caller replaces by its own reckoning anyway.
bool ParseListLine(std::string_view line, int currentYear, ListedEntry& entry);

// Every line that parses, in the listing's order; lines that parse as nothing are passed over.
std::vector<ListedEntry> ParseListing(std::string_view listing, int currentYear);
