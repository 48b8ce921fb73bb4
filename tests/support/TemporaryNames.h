#pragma once

#include <regex>
#include <string>
#include <vector>

// Temporary names end in a random token; transcripts and logs compare with it masked:
// ".a.txt.~marovinde-Xy12ab34Cd56" reads ".a.txt.~marovinde-*".
inline std::string MaskTemporaryTokens(const std::string& text)
{
    static const std::regex token(R"(\.~marovinde-[A-Za-z0-9]{12})");
    return std::regex_replace(text, token, ".~marovinde-*");
}

inline std::vector<std::string> MaskTemporaryTokens(std::vector<std::string> lines)
{
    for (std::string& line : lines) line = MaskTemporaryTokens(line);
    return lines;
}
