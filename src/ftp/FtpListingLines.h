#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ftp/FtpTypes.h"

// Cuts a listing into lines (CR LF or LF, the last one may lack its end) as its pieces
// arrive and reads each with parseLine, stopping at the first unreadable line. Only the
// entries and the part of a line not yet ended are kept: a folder of a hundred thousand
// entries is never held as text beside its entries.
// A line longer than kMaxLineLength (no entry's line comes near it: names end at 255
// bytes) stops the reading too: LineTooLong.
class FtpListingLines {
public:
    using LineParser = std::function<ListLineKind(std::string_view, ListedEntry&)>;
    static constexpr std::size_t kMaxLineLength = 4096;

    explicit FtpListingLines(LineParser parseLine);
    // The next piece of the listing, as received.
    void Add(std::string_view piece);
    // The listing after its last piece: every entry in order, or the unreadable line.
    ParsedListing Finish();
    bool LineTooLong() const { return m_bLineTooLong; }

private:
    void Take(std::string_view line);

    LineParser m_parseLine;
    std::string m_strPartLine;  // the start of a line whose end has not arrived
    ParsedListing m_parsed;
    bool m_bLineTooLong = false;
};

// The whole of a listing at once.
ParsedListing ParseLines(std::string_view listing, const FtpListingLines::LineParser& parseLine);
