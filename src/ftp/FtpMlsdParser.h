#pragma once

#include <optional>
#include <string_view>

#include "ftp/FtpTypes.h"

// Reads the lines of an MLSD reply (RFC 3659): "fact=value;fact=value; name". Times are the
// "modify" fact, UTC to the second (a fraction is dropped); sizes the "size" fact. Types:
// "file" and "dir" are entries; "cdir" and "pdir" (the folder itself and its parent) are
// not; a symbolic link ("OS.unix=slink", "OS.unix=symlink") and other "OS." types are files,
// as a LIST line gives them. A line without the "; " before its name, without a type, or a
// file without a size or time is unreadable.
// An RFC 3659 time value ("YYYYMMDDHHMMSS", a fraction dropped), as MDTM and the "modify"
// fact give it; nothing when it is not one.
std::optional<ListedTime> ParseTimeValue(std::string_view text);

ListLineKind ParseMlsdLine(std::string_view line, ListedEntry& entry);
ParsedListing ParseMlsdListing(std::string_view listing);
