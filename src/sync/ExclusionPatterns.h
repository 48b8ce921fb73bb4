#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A line of exclusion patterns that cannot be read, with why (Japanese, for the user).
struct PatternFault {
    std::size_t line = 0;  // 1 for the first line
    std::string reason;
};

// One pair's exclusion patterns in the .gitignore form, matched against paths relative to
// the pair's folder ("/" between names, UTF-8, no leading "/"):
// - a blank line or one beginning with "#" holds no pattern; trailing blanks do not count
//   unless escaped ("\ "); "\" makes the next character plain ("\#", "\!", "\*");
// - "!" in front re-includes what an earlier pattern excluded; the last matching line wins;
// - a "/" at the start or in the middle ties the pattern to the pair's folder ("/cache",
//   "doc/old"), otherwise it matches a name at any depth ("*.tmp");
// - a "/" at the end matches folders only ("node_modules/");
// - "*" any run of characters within a name, "?" one character, "[a-z]", "[!0-9]" (also
//   "[^...]" and "[:digit:]" and the other POSIX classes, ASCII), "**" as a whole name any
//   number of folders ("**/build/", "logs/**", "a/**/b");
// - an entry inside an excluded folder stays excluded whatever a later "!" says (the
//   folder is never looked inside).
// Names compare by character and case.
class ExclusionPatterns {
public:
    ExclusionPatterns() = default;
    // Lines that cannot be read are passed over; FindPatternFault names them first.
    explicit ExclusionPatterns(const std::vector<std::string>& lines);

    bool Empty() const { return m_rules.empty(); }
    bool IsExcluded(std::string_view relativePath, bool isFolder) const;

private:
    enum class TokenKind { Char, AnyChar, Star, Folders, Rest, Class };
    struct Token {
        Token(TokenKind tokenKind, char32_t character = 0) : kind(tokenKind), ch(character) {}
        TokenKind kind;
        char32_t ch = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive ranges
    };
    struct Rule {
        std::vector<Token> tokens;
        bool negated = false;
        bool foldersOnly = false;
    };

    friend std::optional<PatternFault> FindPatternFault(const std::vector<std::string>& lines);
    // nullopt for a line without a pattern; fault set for one that cannot be read.
    static std::optional<Rule> Compile(std::string_view line, std::string* fault);
    // Whether the last rule matching this very path excludes it.
    bool LastRuleExcludes(const std::u32string& path, bool isFolder) const;
    static bool Matches(const std::vector<Token>& tokens, const std::u32string& path);

    std::vector<Rule> m_rules;
};

// The first line of these patterns that cannot be read; nullopt when all can.
std::optional<PatternFault> FindPatternFault(const std::vector<std::string>& lines);
// The box that names it, for pair index nPair.
std::string PatternFaultText(int nPair, const std::vector<std::string>& lines, const PatternFault& fault);

// The part of a local path beneath a folder, as patterns are matched against it: "a/b" for
// "/p/a/b" beneath "/p" (or "/p/"); "" for the folder itself.
std::string PathBeneath(std::string_view folder, std::string_view path);
