#pragma once

#include <string>
#include <string_view>

// Case folding of the ASCII letters only. Protocol words, profile keys and reserved device
// names are ASCII; every other byte (a part of a UTF-8 or Shift-JIS character) stays as it is,
// whatever the locale.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

inline std::string AsciiUpper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) c = AsciiUpper(c);
    return upper;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}
