/*
 * Splits an INI file into a list of lines that keep their raw text and line break beside the
 * parsed name, value and section. Lookups scan that list in order, so the first match decides; a
 * write rewrites one line or adds new ones, and nothing reaches the disk until Save joins the list
 * and hands it to WritePrivateFile. Text plus ending of the parsed lines adds up to the input
 * again, so a line left alone goes back unchanged. The set of written keys tells Render which
 * later repeats to leave out.
 */
#include "platform/ProfileFile.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "platform/AsciiCase.h"
#include "platform/PrivateFile.h"
#include "platform/TextCodec.h"

namespace {
// No '\n' here, since Parse splits on it. A '\r' counts as a blank, so one that ends a last line
// without '\n' stays out of the value, though it remains in the line's text.
constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Text a value reads as: UTF-8 with no NUL (which no path or name can hold).
bool IsCleanText(std::string_view text) { return IsValidUtf8(text) && text.find('\0') == std::string_view::npos; }

constexpr char kQuote = '"';

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == kQuote && value.back() == kQuote) return value.substr(1, value.size() - 2);
    return value;
}

// The value's text in the file: quoted where trimming or unquoting would change it.
std::string Quoted(std::string_view value)
{
    if (value.empty()) return {};
    // Only the two ends matter: a"b is written bare, while "x" becomes ""x"", from which Unquote
    // takes one pair and gives "x" back.
    const auto changesOnReading = [](char c) { return c == kQuote || kBlanks.find(c) != std::string_view::npos; };
    if (!changesOnReading(value.front()) && !changesOnReading(value.back())) return std::string(value);
    return kQuote + std::string(value) + kQuote;
}

std::string KeyId(std::string_view section, std::string_view key) { return AsciiLower(section) + "]" + AsciiLower(key); }

}  // namespace

ProfileFile::ProfileFile(std::string path) : m_strPath(std::move(path))
{
    std::ifstream in(m_strPath, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    Parse(text.str());
}

void ProfileFile::Parse(std::string_view text)
{
    bool inSection = false;
    std::string section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // With no '\n' left, end is npos and substr takes the rest. A break at the very end starts
        // no further line: "a\n" is one line, not two.
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        Line line;
        if (end != std::string_view::npos) line.ending = "\n";
        if (!line.ending.empty() && !raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
            line.ending = "\r\n";
        }
        if (m_lines.empty() && !line.ending.empty()) m_strLineEnding = line.ending;
        line.text = raw;
        const std::string_view trimmed = Trim(raw);
        const std::size_t close = trimmed.find(']');
        const std::size_t equals = trimmed.find('=');
        if (trimmed.empty()) {
            line.kind = Kind::Blank;
        } else if (trimmed[0] == ';' || trimmed[0] == '#') {
            line.kind = Kind::Comment;
        } else if (trimmed[0] == '[' && close != std::string_view::npos) {
            // What follows the bracket is passed over.
            line.kind = Kind::Section;
            line.name = Trim(trimmed.substr(1, close - 1));
            inSection = true;
            section = line.name;
        } else if (inSection && equals != std::string_view::npos && !Trim(trimmed.substr(0, equals)).empty()) {
            line.kind = Kind::Key;
            line.name = Trim(trimmed.substr(0, equals));
            // equals is the first '=', so "a = b=c" gives the key "a" and the value "b=c".
            line.value = Unquote(Trim(trimmed.substr(equals + 1)));
            line.section = section;
        } else {
            // Also a key before any section: no lookup names it.
            line.kind = Kind::Garbage;
        }
        m_lines.push_back(std::move(line));
    }
}

std::size_t ProfileFile::FindKey(std::string_view section, std::string_view key) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Key && EqualsIgnoringAsciiCase(line.section, section) &&
            EqualsIgnoringAsciiCase(line.name, key))
            return i;
    }
    return kNotFound;
}

std::size_t ProfileFile::FindSection(std::string_view section) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && EqualsIgnoringAsciiCase(m_lines[i].name, section)) return i;
    }
    return kNotFound;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const
{
    const std::size_t at = FindKey(section, key);
    // Only the first occurrence is judged: when its value is unclean the default comes back, not a
    // later repeat. The cut below applies to the returned copy; the stored value keeps its full
    // length for Save.
    if (at == kNotFound || !IsCleanText(m_lines[at].value)) return std::string(defaultValue);
    return std::string(CutAtCharacter(m_lines[at].value, kMaxValueBytes));
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    const std::size_t at = FindKey(section, key);
    if (at == kNotFound || !IsCleanText(m_lines[at].value)) return defaultValue;
    std::string_view text = m_lines[at].value;
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    // from_chars takes a minus sign of its own, so this check is what turns away "--5" and "+-5".
    if (text.empty() || text[0] < '0' || text[0] > '9') return defaultValue;
    // What follows the digits is passed over, as the private-profile functions do.
    std::int64_t magnitude = 0;
    // The magnitude has 64 bits because that of the lowest 32-bit int, 2147483648, does not fit in
    // an int. A number too long even for 64 bits makes from_chars report an error. "-12abc" gives
    // 12 here and -12 below.
    if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc()) return defaultValue;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return defaultValue;
    return static_cast<int>(value);
}

bool ProfileFile::CanHold(std::string_view value)
{
    // The length 3 is spelled out because a view built from the bare literal would end before the
    // NUL and never look for it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // A line break would end the line early and turn the rest into lines of their own.
    if (!CanHold(value)) return false;
    m_written.insert(KeyId(section, key));
    const std::size_t at = FindKey(section, key);
    if (at != kNotFound) {
        Line& line = m_lines[at];
        // The name keeps the file's spelling, not the caller's. Text and value must change
        // together, since Render writes the one and the getters read the other.
        line.text = line.name + "=" + Quoted(value);
        line.value = value;
        return true;
    }

    Line line;
    line.kind = Kind::Key;
    line.name = key;
    line.text = std::string(key) + "=" + Quoted(value);
    line.ending = m_strLineEnding;
    line.value = value;

    const std::size_t header = FindSection(section);
    if (header == kNotFound) {
        Line sectionLine;
        sectionLine.kind = Kind::Section;
        sectionLine.name = section;
        sectionLine.text = "[" + std::string(section) + "]";
        sectionLine.ending = m_strLineEnding;
        line.section = section;
        m_lines.push_back(std::move(sectionLine));
        m_lines.push_back(std::move(line));
        return true;
    }
    // After the section's last key: blank lines and a comment that lead into the next
    // section stay with it.
    std::size_t insertAt = header + 1;
    // With the header at 3, a key at 4, a blank line at 5, a comment at 6 and the next section at
    // 7, the new key goes in at 5. A section without keys takes it right below its header.
    for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != Kind::Section; ++i) {
        if (m_lines[i].kind == Kind::Key) insertAt = i + 1;
    }
    line.section = m_lines[header].name;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
    return true;
}

void ProfileFile::WriteInt(std::string_view section, std::string_view key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    WriteString(section, key, text);
}

void ProfileFile::RemoveKey(std::string_view section, std::string_view key)
{
    // This takes all matches, where FindKey stops at the first: with one line gone, the next
    // repeat would come to light as the key's value.
    std::erase_if(m_lines, [&](const Line& line) {
        return line.kind == Kind::Key && EqualsIgnoringAsciiCase(line.section, section) &&
               EqualsIgnoringAsciiCase(line.name, key);
    });
}

std::string ProfileFile::Render() const
{
    std::string text;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Key) {
            const std::string id = KeyId(line.section, line.name);
            // The insert comes first in the condition so that each key line is remembered, written
            // or not. With A=1 and A=2 in one section, writing 3 leaves just A=3 in the output;
            // without a write both lines stay.
            if (!seen.insert(id).second && m_written.contains(id)) continue;
        }
        text += line.text;
        // A last line without a line break gets one when something now follows it.
        text += line.ending.empty() && i + 1 < m_lines.size() ? m_strLineEnding : line.ending;
    }
    return text;
}

bool ProfileFile::Save() const { return WritePrivateFile(m_strPath, Render()); }
