/*
 * Runs an exclusion pattern list against tables of cases, one googletest case per row. One table
 * pairs well-formed patterns with a path and the expected decision. The other holds lists with a
 * faulty line and checks which line is reported and that the remaining lines still work. A last
 * test runs a pattern full of stars against a long name that cannot match. Each test builds its
 * own ExclusionPatterns from its list, so rows share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sync/ExclusionPatterns.h"

namespace {

struct MatchCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits or underscores, as googletest requires.
    const char* id;
    // One element per pattern line. The order matters, since a later match overrides an earlier
    // one.
    std::vector<std::string> patterns;
    // Relative to the pair's folder, separated by "/", with no slash at either end, even where the
    // pattern has one: "/cache/" is tried against "cache".
    const char* path;
    bool isFolder;
    // False covers two outcomes: no line matches, or a later "!" line takes the match back.
    bool excluded;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase. Without it a failure would print the row as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.id; }

constexpr bool kFolder = true;
constexpr bool kFile = false;

const MatchCase kMatchCases[] = {
    // A name without "/" matches at any depth, files and folders alike.
    {"StarAtTop", {"*.tmp"}, "a.tmp", kFile, true},
    {"StarDeep", {"*.tmp"}, "src/x/a.tmp", kFile, true},
    {"StarStopsAtTheName", {"*.tmp"}, "a.tmp.txt", kFile, false},
    {"StarIsNotASlash", {"src*c"}, "src/c", kFile, false},
    {"NameMatchesAFolderToo", {"build"}, "build", kFolder, true},
    {"PlainNameIsWhole", {"build"}, "prebuild", kFolder, false},
    {"QuestionMarkOneChar", {"?.log"}, "a.log", kFile, true},
    {"QuestionMarkNotTwo", {"?.log"}, "ab.log", kFile, false},
    // A "/" at the end: folders only, and everything inside them.
    {"FolderOnlyMatchesFolder", {"node_modules/"}, "web/node_modules", kFolder, true},
    {"FolderOnlyNotFile", {"node_modules/"}, "node_modules", kFile, false},
    {"InsideAnExcludedFolder", {"node_modules/"}, "web/node_modules/left-pad/index.js", kFile, true},
    // A "/" at the start or in the middle ties the pattern to the pair's folder.
    {"AnchoredAtTop", {"/cache/"}, "cache", kFolder, true},
    {"AnchoredNotDeeper", {"/cache/"}, "app/cache", kFolder, false},
    {"MiddleSlashAnchors", {"doc/old"}, "doc/old", kFolder, true},
    {"MiddleSlashNotDeeper", {"doc/old"}, "x/doc/old", kFolder, false},
    {"AnchoredStarOneLevel", {"/*.c"}, "sub/a.c", kFile, false},
    // "**" as a whole name.
    {"DoubleStarFolderAtTop", {"**/build/"}, "build", kFolder, true},
    {"DoubleStarFolderDeep", {"**/build/"}, "a/b/build", kFolder, true},
    {"DoubleStarFileInside", {"**/build/"}, "a/build/out/x.o", kFile, true},
    {"DoubleStarMiddleNone", {"a/**/b"}, "a/b", kFile, true},
    {"DoubleStarMiddleMany", {"a/**/b"}, "a/x/y/b", kFile, true},
    {"DoubleStarMiddleOtherTop", {"a/**/b"}, "c/x/b", kFile, false},
    {"DoubleStarEndInside", {"logs/**"}, "logs/2027/jan.txt", kFile, true},
    {"DoubleStarEndNotTheFolder", {"logs/**"}, "logs", kFolder, false},
    {"DoubleStarInANameIsAStar", {"a**z"}, "abcz", kFile, true},
    {"DoubleStarInANameStaysInIt", {"a**z"}, "a/z", kFile, false},
    // "!" re-includes; the last matching line wins.
    {"NegationKeeps", {"*.tmp", "!keep.tmp"}, "keep.tmp", kFile, false},
    {"NegationOthersStay", {"*.tmp", "!keep.tmp"}, "other.tmp", kFile, true},
    {"LaterLineWins", {"!keep.tmp", "*.tmp"}, "keep.tmp", kFile, true},
    {"NoReincludeInsideExcludedFolder", {"cache/", "!cache/keep.txt"}, "cache/keep.txt", kFile, true},
    {"ReincludedFolderIsWalked", {"gen/*", "!gen/keep/"}, "gen/keep/a.txt", kFile, false},
    // Character classes.
    {"ClassRange", {"file[0-9].txt"}, "file7.txt", kFile, true},
    {"ClassRangeMiss", {"file[0-9].txt"}, "fileA.txt", kFile, false},
    {"ClassNegatedBang", {"[!a]*"}, "b.txt", kFile, true},
    {"ClassNegatedCaret", {"[^a]*"}, "a.txt", kFile, false},
    {"ClassCloseBracketFirst", {"[]x]"}, "]", kFile, true},
    {"ClassPosixDigit", {"v[[:digit:]]"}, "v3", kFile, true},
    {"ClassPosixUpperMiss", {"[[:upper:]]*"}, "readme", kFile, false},
    {"ClassNeverASlash", {"a[!x]b"}, "a/b", kFile, false},
    // Escapes and blanks.
    {"EscapedHashIsAName", {"\\#notes"}, "#notes", kFile, true},
    {"HashLineIsAComment", {"#notes"}, "#notes", kFile, false},
    {"EscapedBangIsAName", {"\\!important"}, "!important", kFile, true},
    {"EscapedStarIsPlain", {"a\\*"}, "a*", kFile, true},
    {"EscapedStarNotAny", {"a\\*"}, "ab", kFile, false},
    {"EscapedQuestionMark", {"what\\?"}, "what?", kFile, true},
    {"TrailingBlanksDoNotCount", {"a.txt   "}, "a.txt", kFile, true},
    {"EscapedTrailingBlankCounts", {"a\\ "}, "a ", kFile, true},
    {"EscapedTrailingBlankNotWithout", {"a\\ "}, "a", kFile, false},
    {"BlankLineMatchesNothing", {"", "   "}, "a", kFile, false},
    {"LeadingBlankCounts", {" a"}, "a", kFile, false},
    // Case and characters.
    {"CaseCounts", {"*.TMP"}, "a.tmp", kFile, false},
    {"JapaneseName", {"写真/"}, "家族/写真", kFolder, true},
    {"JapaneseQuestionMarkIsOneCharacter", {"??.jpg"}, "写真.jpg", kFile, true},
    {"JapaneseStar", {"*の下書き.txt"}, "資料/会議の下書き.txt", kFile, true},
    {"JapaneseClassRange", {"[ぁ-ん]*"}, "あいう", kFile, true},
    {"JapaneseClassRangeMiss", {"[ぁ-ん]*"}, "カタカナ", kFile, false},
    {"NoPatterns", {}, "anything", kFile, false},
};

class ExclusionMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(ExclusionMatch, DecidesAsTheGitignoreFormDoes)
{
    const MatchCase& c = GetParam();
    // A faulty line would drop out while the others still count, so a row expecting false could
    // pass for the wrong reason.
    EXPECT_FALSE(FindPatternFault(c.patterns).has_value());
    // Only the full path is handed over, so IsExcluded has to judge the parent folders itself:
    // index.js beneath node_modules is excluded although it is a file and the pattern is for
    // folders only.
    EXPECT_EQ(ExclusionPatterns(c.patterns).IsExcluded(c.path, c.isFolder), c.excluded);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ExclusionMatch, testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.id); });

struct FaultCase {
    const char* id;
    std::vector<std::string> patterns;
    std::size_t line;
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.id; }

const FaultCase kFaultCases[] = {
    {"UnclosedClass", {"*.tmp", "file[0-9.txt"}, 2},
    {"TrailingEscape", {"a\\"}, 1},
    {"BangAlone", {"# ok", "", "!"}, 3},
    {"SlashAlone", {"/"}, 1},
    {"DoubleSlash", {"a//b"}, 1},
    {"DotFolder", {"./build"}, 1},
    {"DotDotFolder", {"src/../x"}, 1},
    {"ReversedRange", {"[z-a]"}, 1},
    {"UnknownPosixClass", {"[[:kanji:]]"}, 1},
    {"FirstFaultCounts", {"ok", "[", "a\\"}, 2},
};

class ExclusionFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ExclusionFault, NamesTheLineAndTheOtherLinesStillCount)
{
    const FaultCase& c = GetParam();
    const std::optional<PatternFault> fault = FindPatternFault(c.patterns);
    // Must be an ASSERT, because fault is dereferenced below.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->line, c.line);
    EXPECT_FALSE(fault->reason.empty());
    // The row is const, so the list is copied. The good line goes last, where no earlier line can
    // override it, and no other line in the table matches x.bak, so a true result comes from
    // "*.bak" alone.
    std::vector<std::string> withGood = c.patterns;
    withGood.push_back("*.bak");
    EXPECT_TRUE(ExclusionPatterns(withGood).IsExcluded("x.bak", kFile));
}

// The prefix may be the same as above because the suite names differ.
INSTANTIATE_TEST_SUITE_P(Patterns, ExclusionFault, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(ExclusionPatterns, ALongNameAgainstManyStarsEndsAtOnce)
{
    // Each (pattern position, name position) is tried once: no backtracking blow-up.
    const ExclusionPatterns patterns({"*a*a*a*a*a*a*a*a*a*a*b"});
    // The name has no "b", so every way of sharing out the letters among the stars fails only at
    // the end. No time limit is asserted: a matcher that retried them all would show up as a test
    // that hangs.
    EXPECT_FALSE(patterns.IsExcluded(std::string(2000, 'a'), kFile));
}

}  // namespace
