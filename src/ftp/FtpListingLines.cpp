/*
 * Add hands completed lines to Take, which runs the parser and files the outcome in m_parsed,
 * while a line cut between pieces waits in m_strPartLine. After an unreadable or overlong line,
 * further Add calls do nothing. Finish comes last, since it moves the result out.
 */
#include "ftp/FtpListingLines.h"

#include <algorithm>
#include <utility>

FtpListingLines::FtpListingLines(LineParser parseLine) : m_parseLine(std::move(parseLine)) {}

void FtpListingLines::Add(std::string_view piece)
{
    while (!m_parsed.unreadableLine && !m_bLineTooLong) {
        const std::size_t end = piece.find('\n');
        // One byte more leaves room for the CR of a CR LF.
        if (m_strPartLine.size() + std::min(end, piece.size()) > kMaxLineLength + 1) {
            // The entries read so far are dropped, so a partial listing cannot pass for a whole
            // one.
            m_bLineTooLong = true;
            m_parsed.entries.clear();
            return;
        }
        if (end == std::string_view::npos) {
            m_strPartLine.append(piece);
            return;
        }
        // With nothing carried over, the line is parsed straight from piece, without a copy.
        if (m_strPartLine.empty()) {
            Take(piece.substr(0, end));
        } else {
            m_strPartLine.append(piece.substr(0, end));
            Take(m_strPartLine);
            m_strPartLine.clear();
        }
        piece.remove_prefix(end + 1);
    }
}

ParsedListing FtpListingLines::Finish()
{
    // Text after the last line end is a line of its own; nothing after it is none.
    if (!m_strPartLine.empty() && !m_parsed.unreadableLine && !m_bLineTooLong) Take(m_strPartLine);
    m_strPartLine.clear();
    return std::move(m_parsed);
}

void FtpListingLines::Take(std::string_view line)
{
    // Pieces "a\r" and "\n" arrive here as "a\r", so a split CR LF still gives "a".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ListedEntry entry;
    switch (m_parseLine(line, entry)) {
    case ListLineKind::Entry:
        m_parsed.entries.push_back(std::move(entry));
        break;
    case ListLineKind::NotAnEntry:
        break;
    case ListLineKind::Unreadable:
        m_parsed.entries.clear();
        m_parsed.unreadableLine.emplace(line);
        break;
    }
}

ParsedListing ParseLines(std::string_view listing, const FtpListingLines::LineParser& parseLine)
{
    FtpListingLines lines(parseLine);
    lines.Add(listing);
    return lines.Finish();
}
