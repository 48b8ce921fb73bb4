/*
 * Turns ignore-style pattern lines into token rules and decides from them whether a relative path
 * is left out. Compile strips a line's markers, splits it at "/" and emits tokens; the constructor
 * keeps the resulting rules in line order. IsExcluded hands each parent folder, then the path
 * itself, to LastRuleExcludes, which tries the rules backwards through Matches. Patterns and paths
 * both pass through Characters, so they compare in the same units. Order is the only link between
 * rules, so a change to it changes the outcome. FindPatternFault runs the same Compile for its
 * fault text alone.
 */
#include "sync/ExclusionPatterns.h"

#include <array>
#include <cstdint>

namespace {

constexpr char32_t kSlash = U'/';
constexpr char32_t kEscape = U'\\';

// Characters, not bytes, so "?" takes a whole Japanese character. A byte that starts no
// UTF-8 character stands for itself, outside the range of characters.
std::u32string Characters(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length; 0 marks a byte that cannot lead, such as a
        // continuation byte. "あ" is E3 81 82: length 3, starting value 3, then 0xC1, then 0x3042.
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        // Checked before the loop reads on, so a character cut off at the end of the text is not
        // read past it.
        bool whole = length > 0 && i + length <= text.size();
        char32_t ch = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        for (int k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            ch = (ch << 6) | (next & 0x3F);
        }
        if (!whole) {
            // Only the one byte is used up: the bytes after a broken lead are decoded afresh. A
            // lone 0x82 becomes 0x110082.
            out.push_back(0x110000 + byte);
            ++i;
            continue;
        }
        out.push_back(ch);
        i += length;
    }
    return out;
}

bool IsEscaped(const std::u32string& text, std::size_t at)
{
    std::size_t escapes = 0;
    while (at > escapes && text[at - escapes - 1] == kEscape) ++escapes;
    return escapes % 2 == 1;
}

// The names between unescaped "/".
std::vector<std::u32string> Segments(const std::u32string& text)
{
    std::vector<std::u32string> segments(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kEscape && i + 1 < text.size()) {
            // The backslash stays in the segment, because Compile still has to tell "\*" from "*".
            // A lone backslash at the end of the text falls to the last branch, and Compile
            // reports it.
            segments.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == kSlash) {
            segments.emplace_back();
        } else {
            segments.back() += text[i];
        }
    }
    return segments;
}

struct PosixClass {
    std::u32string_view name;
    bool (*contains)(char32_t);
};
bool InRange(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }
bool IsUpper(char32_t c) { return InRange(c, U'A', U'Z'); }
bool IsLower(char32_t c) { return InRange(c, U'a', U'z'); }
bool IsDigit(char32_t c) { return InRange(c, U'0', U'9'); }
bool IsAlpha(char32_t c) { return IsUpper(c) || IsLower(c); }
bool IsSpace(char32_t c) { return c == U' ' || InRange(c, U'\t', U'\r'); }
bool IsGraph(char32_t c) { return InRange(c, U'!', U'~'); }
// The size must equal the number of entries. A spare one would have an empty name and a null
// function, and Compile looks up an empty name when "[:" has no ":]".
const std::array<PosixClass, 12> kPosixClasses{{
    {U"alnum", [](char32_t c) { return IsAlpha(c) || IsDigit(c); }},
    {U"alpha", IsAlpha},
    {U"blank", [](char32_t c) { return c == U' ' || c == U'\t'; }},
    {U"cntrl", [](char32_t c) { return c < 0x20 || c == 0x7F; }},
    {U"digit", IsDigit},
    {U"graph", IsGraph},
    {U"lower", IsLower},
    {U"print", [](char32_t c) { return IsGraph(c) || c == U' '; }},
    {U"punct", [](char32_t c) { return IsGraph(c) && !IsAlpha(c) && !IsDigit(c); }},
    {U"space", IsSpace},
    {U"upper", IsUpper},
    {U"xdigit", [](char32_t c) { return IsDigit(c) || InRange(c, U'a', U'f') || InRange(c, U'A', U'F'); }},
}};

}  // namespace

// Works from the outside in: trailing blanks, "!", the final "/", then the segments. fault must
// not be null, and is written only on failure, so a caller has to pass it empty to tell a fault
// from a line without a pattern.
std::optional<ExclusionPatterns::Rule> ExclusionPatterns::Compile(std::string_view line, std::string* fault)
{
    std::u32string text = Characters(line);
    if (text.empty() || text[0] == U'#') return std::nullopt;
    while (!text.empty() && (text.back() == U' ' || text.back() == U'\t') && !IsEscaped(text, text.size() - 1))
        text.pop_back();
    if (text.empty()) return std::nullopt;

    Rule rule;
    if (text[0] == U'!') {
        rule.negated = true;
        text.erase(0, 1);
    }
    // Taken off before the split, or "build/" would count as two segments and be tied to the top
    // folder. The size test leaves a lone "/" for the fault below.
    if (text.size() > 1 && text.back() == kSlash && !IsEscaped(text, text.size() - 1)) {
        rule.foldersOnly = true;
        text.pop_back();
    }
    if (text.empty() || text == U"/") {
        *fault = "パターンがありません";
        return std::nullopt;
    }
    std::vector<std::u32string> segments = Segments(text);
    const bool anchored = segments.size() > 1;
    // "/cache" splits into "" and "cache": the empty first segment has done its work by making the
    // pattern anchored, and would otherwise be reported as an empty folder name.
    if (anchored && segments.front().empty()) segments.erase(segments.begin());

    // A leading Folders token lets a single name match at any depth: "*.tmp" is tried at the start
    // of the path and after each "/".
    if (!anchored) rule.tokens.push_back({TokenKind::Folders});
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const std::u32string& segment = segments[s];
        const bool last = s + 1 == segments.size();
        if (segment.empty()) {
            *fault = "空のフォルダ名 (「//」) には何も一致しません";
            return std::nullopt;
        }
        if (segment == U"." || segment == U"..") {
            *fault = "「.」や「..」というフォルダ名には何も一致しません";
            return std::nullopt;
        }
        if (segment == U"**") {
            // Any number of whole folders, the "/" after them included; at the end, all
            // that is inside.
            rule.tokens.push_back({last ? TokenKind::Rest : TokenKind::Folders});
            continue;
        }
        for (std::size_t i = 0; i < segment.size(); ++i) {
            const char32_t c = segment[i];
            if (c == kEscape) {
                if (i + 1 == segment.size()) {
                    *fault = "末尾の「\\」の後に文字がありません";
                    return std::nullopt;
                }
                rule.tokens.push_back({TokenKind::Char, segment[++i]});
            } else if (c == U'*') {
                // A run of stars gives one token, as more would match nothing further; "***" is
                // not the "**" handled above and acts as "*".
                if (rule.tokens.empty() || rule.tokens.back().kind != TokenKind::Star) rule.tokens.push_back({TokenKind::Star});
            } else if (c == U'?') {
                rule.tokens.push_back({TokenKind::AnyChar});
            } else if (c == U'[') {
                Token token{TokenKind::Class};
                std::size_t j = i + 1;
                if (j < segment.size() && (segment[j] == U'!' || segment[j] == U'^')) {
                    token.negated = true;
                    ++j;
                }
                bool closed = false;
                // A "]" in first place, also after "!" or "^", is a member and does not close the
                // class: "[]a]" takes "]" or "a".
                for (bool first = true; j < segment.size(); first = false) {
                    char32_t low = segment[j];
                    if (low == U']' && !first) {
                        closed = true;
                        break;
                    }
                    if (low == U'[' && j + 1 < segment.size() && segment[j + 1] == U':') {
                        const std::size_t end = segment.find(U":]", j + 2);
                        // Without a closing ":]" the name is empty and matches no known class, so
                        // the fault below returns before end is used to move j.
                        const std::u32string_view name =
                            end == std::u32string::npos ? U"" : std::u32string_view(segment).substr(j + 2, end - j - 2);
                        const PosixClass* known = nullptr;
                        for (const PosixClass& posix : kPosixClasses) {
                            if (posix.name == name) known = &posix;
                        }
                        if (known == nullptr) {
                            *fault = "「[:」の後に知らない文字の種類があります";
                            return std::nullopt;
                        }
                        for (char32_t ascii = 0; ascii < 0x80; ++ascii) {
                            if (known->contains(ascii)) token.ranges.emplace_back(ascii, ascii);
                        }
                        j = end + 2;
                        continue;
                    }
                    if (low == kEscape && j + 1 < segment.size()) low = segment[++j];
                    char32_t high = low;
                    // A "-" makes a range only with an end after it: "[a-z]" is one range, while
                    // "[a-]" takes "a" or "-".
                    if (j + 2 < segment.size() && segment[j + 1] == U'-' && segment[j + 2] != U']') {
                        j += 2;
                        high = segment[j];
                        if (high == kEscape && j + 1 < segment.size()) high = segment[++j];
                        if (high < low) {
                            *fault = "「[」の範囲の始めが終わりより後です";
                            return std::nullopt;
                        }
                    }
                    token.ranges.emplace_back(low, high);
                    ++j;
                }
                if (!closed) {
                    *fault = "「[」が「]」で閉じていません";
                    return std::nullopt;
                }
                rule.tokens.push_back(std::move(token));
                // Leaves i on the closing "]"; the loop's own increment steps past it.
                i = j;
            } else {
                rule.tokens.push_back({TokenKind::Char, c});
            }
        }
        if (!last) rule.tokens.push_back({TokenKind::Char, kSlash});
    }
    return rule;
}

ExclusionPatterns::ExclusionPatterns(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        std::string fault;
        // The fault is dropped and a blank or comment line leaves no rule, so a rule's index is
        // not its line number.
        if (std::optional<Rule> rule = Compile(line, &fault)) m_rules.push_back(std::move(*rule));
    }
}

std::optional<PatternFault> FindPatternFault(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string fault;
        ExclusionPatterns::Compile(lines[i], &fault);
        if (!fault.empty()) return PatternFault{i + 1, fault};
    }
    return std::nullopt;
}

// nPair counts from 0 and is shown from 1. The fault must come from these same lines, as its line
// number is used as an index unchecked.
std::string PatternFaultText(int nPair, const std::vector<std::string>& lines, const PatternFault& fault)
{
    return "フォルダ " + std::to_string(nPair + 1) + " の除外パターンの " + std::to_string(fault.line) +
           " 行目を読めません: " + fault.reason + "\n\n" + lines[fault.line - 1];
}

std::string PathBeneath(std::string_view folder, std::string_view path)
{
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (path.size() <= folder.size() || !path.starts_with(folder)) return {};
    // With the folder "/" this takes the slash itself, so "/a" gives "a"; with "/p" the slash
    // after it remains for the loop below.
    path.remove_prefix(folder.size());
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(path);
}

bool ExclusionPatterns::Matches(const std::vector<Token>& tokens, const std::u32string& path)
{
    // known[t * (n + 1) + p]: 0 not yet tried, 1 no match, 2 match, for tokens from t on
    // against the path from p on. Each pair is tried once, so no pattern takes long.
    const std::size_t n = path.size();
    std::vector<std::uint8_t> known((tokens.size() + 1) * (n + 1), 0);
    // Takes itself as a parameter in order to recurse. Each call moves one token on, so the depth
    // is bounded by the number of tokens, not by the path's length.
    const auto match = [&](auto& self, std::size_t t, std::size_t p) -> bool {
        if (t == tokens.size()) return p == n;
        std::uint8_t& memo = known[t * (n + 1) + p];
        if (memo != 0) return memo == 2;
        const Token& token = tokens[t];
        bool result = false;
        switch (token.kind) {
        case TokenKind::Char:
            result = p < n && path[p] == token.ch && self(self, t + 1, p + 1);
            break;
        case TokenKind::AnyChar:
            result = p < n && path[p] != kSlash && self(self, t + 1, p + 1);
            break;
        case TokenKind::Class:
            // Tested apart from the ranges, because a negated class or a range like "[+-9]" would
            // otherwise take the "/".
            if (p < n && path[p] != kSlash) {
                bool in = false;
                for (const auto& [low, high] : token.ranges) in = in || (path[p] >= low && path[p] <= high);
                result = in != token.negated && self(self, t + 1, p + 1);
            }
            break;
        case TokenKind::Star:
            for (std::size_t q = p;; ++q) {
                if (self(self, t + 1, q)) {
                    result = true;
                    break;
                }
                // Comes after the attempt, so the star can also end right before a "/" or at the
                // end of the path; q == n has to be tested before path[q] is read.
                if (q == n || path[q] == kSlash) break;
            }
            break;
        case TokenKind::Folders:
            // First no folder at all, then a restart after each later "/". For "build" against
            // "a/build", position 0 fails and position 2 matches.
            result = self(self, t + 1, p);
            for (std::size_t q = p; !result && q < n; ++q) {
                if (path[q] == kSlash) result = self(self, t + 1, q + 1);
            }
            break;
        case TokenKind::Rest:
            result = p < n;
            break;
        }
        memo = result ? 2 : 1;
        return result;
    };
    return match(match, 0, 0);
}

bool ExclusionPatterns::LastRuleExcludes(const std::u32string& path, bool isFolder) const
{
    // Backwards, so the first match found is the last line that applies. With "*.log" then
    // "!keep.log", "keep.log" meets the negated rule first and stays in.
    for (auto rule = m_rules.rbegin(); rule != m_rules.rend(); ++rule) {
        if (rule->foldersOnly && !isFolder) continue;
        if (Matches(rule->tokens, path)) return !rule->negated;
    }
    return false;
}

bool ExclusionPatterns::IsExcluded(std::string_view relativePath, bool isFolder) const
{
    if (m_rules.empty()) return false;
    const std::u32string path = Characters(relativePath);
    // Parents go first, from the top down, each as a folder. With "build/" and "!build/keep.txt",
    // the path "build/keep.txt" is excluded at "build" before the second rule is tried on it. This
    // is also how a folders-only rule reaches the files inside.
    for (std::size_t q = path.find(kSlash); q != std::u32string::npos; q = path.find(kSlash, q + 1)) {
        if (LastRuleExcludes(path.substr(0, q), true)) return true;
    }
    return LastRuleExcludes(path, isFolder);
}
