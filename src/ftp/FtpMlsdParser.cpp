/*
 * Turns MLSD lines into listing entries by splitting off the name, walking the facts before it and
 * then judging them together. A line is refused as unreadable rather than entered with a bad
 * value. ParseTimeValue also stands alone for other callers, and whole listings go through
 * ParseLines with ParseMlsdLine as the callback.
 */
#include "ftp/FtpMlsdParser.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "ftp/FtpListParser.h"
#include "platform/AsciiCase.h"

namespace {

// Each character is checked first because from_chars would accept a leading minus. Its error is
// not examined: date fields have at most four digits, and for a fraction only the presence of
// digits matters.
std::optional<int> Digits(std::string_view text)
{
    int value = 0;
    if (text.empty())
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// "20240105130459.123" loses ".123" and gives 5 January 2024, 13:04:59. A dot with no digits after
// it is refused.
std::optional<ListedTime> ParseTimeValue(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        if (!Digits(text.substr(dot + 1)))
            return std::nullopt;
        text = text.substr(0, dot);
    }
    if (text.size() != 14)
        return std::nullopt;
    const std::optional<int> year = Digits(text.substr(0, 4));
    const std::optional<int> month = Digits(text.substr(4, 2));
    const std::optional<int> day = Digits(text.substr(6, 2));
    const std::optional<int> hour = Digits(text.substr(8, 2));
    const std::optional<int> minute = Digits(text.substr(10, 2));
    const std::optional<int> second = Digits(text.substr(12, 2));
    // Second 60, a leap second, is accepted and then stored as 59.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    return MakeListedTime(*year, *month, *day, *hour, *minute, std::min(*second, 59));
}

namespace {

// The number must fill the whole text: from_chars would stop after 12 in "12a". A value too large
// for 64 bits is refused too.
std::optional<std::uint64_t> SizeFact(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

ListLineKind ParseMlsdLine(std::string_view line, ListedEntry& entry)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return ListLineKind::NotAnEntry;
    // The facts end at the first "; "; the name is everything after that one space.
    const std::size_t factsEnd = line.find("; ");
    // The second test refuses an empty name. A later "; " belongs to the name, so "type=dir; a; b"
    // names "a; b".
    if (factsEnd == std::string_view::npos || factsEnd + 2 >= line.size())
        return ListLineKind::Unreadable;
    std::string_view facts = line.substr(0, factsEnd + 1);
    const std::string_view name = line.substr(factsEnd + 2);

    std::optional<std::string> type;
    std::optional<std::uint64_t> size;
    std::optional<ListedTime> modified;
    bool sizeUnreadable = false;
    bool modifiedUnreadable = false;
    while (!facts.empty()) {
        const std::size_t end = facts.find(';');
        const std::string_view fact = facts.substr(0, end);
        facts.remove_prefix(end == std::string_view::npos ? facts.size() : end + 1);
        // Splitting at the first "=" keeps later ones in the value: "type=OS.unix=slink" has the
        // value "OS.unix=slink".
        const std::size_t equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string key = AsciiLower(fact.substr(0, equals));
        const std::string_view value = fact.substr(equals + 1);
        if (key == "type") {
            type = AsciiLower(value);
        } else if (key == "size") {
            size = SizeFact(value);
            // Tells a bad value from an absent one: a folder may lack a size, but a bad size
            // refuses even a folder's line. When a fact is repeated, the last one counts.
            sizeUnreadable = !size;
        } else if (key == "modify") {
            modified = ParseTimeValue(value);
            modifiedUnreadable = !modified;
        }
    }
    if (!type || sizeUnreadable || modifiedUnreadable)
        return ListLineKind::Unreadable;
    if (*type == "cdir" || *type == "pdir")
        return ListLineKind::NotAnEntry;

    ListedEntry parsed;
    parsed.name.assign(name);
    parsed.isDirectory = *type == "dir";
    parsed.isLink = type->starts_with("os.unix=slink") || type->starts_with("os.unix=symlink");
    if (!parsed.isDirectory && *type != "file" && !type->starts_with("os."))
        return ListLineKind::Unreadable;
    if (!parsed.isDirectory && (!size || !modified))
        return ListLineKind::Unreadable;
    parsed.size = size.value_or(0);
    if (modified) {
        parsed.time = *modified;
        parsed.exactTime = true;
        parsed.yearListed = true;
    }
    // Assigned only on success, so the caller's entry is untouched by other outcomes.
    entry = std::move(parsed);
    return ListLineKind::Entry;
}

ParsedListing ParseMlsdListing(std::string_view listing)
{
    return ParseLines(listing, [](std::string_view line, ListedEntry& entry) { return ParseMlsdLine(line, entry); });
}
