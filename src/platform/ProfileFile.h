#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// A profile (INI) file held in memory: read once when built, changed by any number of
// writes, written back by one Save. It behaves as the private-profile functions do:
// - section and key names match without regard to case; names and values are trimmed;
// - a value in double quotes comes back without one pair of them;
// - the first occurrence of a key counts, also across repeated sections of one name;
// - writing an existing key rewrites its line in place, a new key goes to the end of its
//   section, a new section to the end of the file;
// - a string value comes back with at most kMaxValueBytes bytes;
// - lines with neither a section, a key nor a comment are passed over, and so are keys
//   before the first section.
// On top of that, a value that is not UTF-8 or holds a NUL reads as missing. Save writes
// every line it did not rewrite byte for byte as it stood (whatever its encoding, its line
// break, or whether it reads as anything), and leaves out only the later repeats of a key
// that was written, which no reader would ever see.
class ProfileFile {
public:
    static constexpr std::size_t kMaxValueBytes = 4095;

    // A missing or unreadable file is an empty profile.
    explicit ProfileFile(std::string path);

    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // The value's leading decimal digits, with an optional sign. A missing key, a value with
    // no digits, one outside the range of int, or one that would read as missing as a string
    // gives defaultValue.
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;

    // A value that begins or ends with a blank or a double quote is written in double
    // quotes, so it reads back as it was written. One that holds a line break or a NUL
    // cannot be held by a line of the file: it is refused (false) and the key keeps what it
    // held.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInt(std::string_view section, std::string_view key, int value);
    // Every line of the key goes; for keys that are a list (Key1, Key2, ...) grown shorter.
    void RemoveKey(std::string_view section, std::string_view key);
    static bool CanHold(std::string_view value);

    // Writes the profile to a temporary file in the same folder (mode 0600, synced) and
    // renames it over the old one, creating the folder (0700) if it is missing. A profile
    // that is a symbolic link is written through it (see WritePrivateFile). False when that
    // fails; the old file is then as it was.
    bool Save() const;

    const std::string& Path() const { return m_strPath; }

private:
    enum class Kind { Blank, Comment, Section, Key, Garbage };
    struct Line {
        Kind kind = Kind::Blank;
        std::string text;     // the line as it stands in the file, without its line break
        std::string ending;   // its line break: "\n", "\r\n", or "" for a last line without one
        std::string name;     // section or key name, trimmed
        std::string value;    // key value, trimmed, one pair of surrounding quotes removed
        std::string section;  // the name of a key's section
    };
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    void Parse(std::string_view text);
    std::size_t FindKey(std::string_view section, std::string_view key) const;
    std::size_t FindSection(std::string_view section) const;
    std::string Render() const;

    std::string m_strPath;
    std::vector<Line> m_lines;
    std::string m_strLineEnding = "\n";  // for new lines: the file's own, else "\n"
    std::set<std::string> m_written;     // "section]key" of each key written, in lower case
};
