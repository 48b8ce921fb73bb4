/*
 * Checks the strict conversions between UTF-8 and CP932 and the display forms that put U+FFFD
 * where bytes cannot be decoded. Tables of cases feed parameterised tests, and the id of a case
 * ends its test name. A strict conversion must give nullopt for the whole input when one part of
 * it is bad, while a display form keeps the text around the bad bytes. Plain tests cover what a
 * table cannot: state left between calls, long text and several threads.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// An id must be unique in its table and made of letters, digits and underscores, because gtest
// takes it into a test name. The texts are std::string so that a case can hold a NUL byte, given
// with an explicit length.
struct CodecCase {
    const char* id;
    std::string utf8;
    std::string cp932;
};

// Pairs that convert both ways and back unchanged.
const CodecCase kRoundTrips[] = {
    {"empty", "", ""},
    {"ascii", "Folder 1/a.txt", "Folder 1/a.txt"},
    {"so_trail_is_backslash", "ソ", "\x83\x5C"},
    {"hyou_trail_is_backslash", "表示", "\x95\x5C\x8E\xA6"},
    {"halfwidth_katakana", "ｱｲｳｰﾟ", "\xB1\xB2\xB3\xB0\xDF"},
    {"fullwidth_tilde", "～", "\x81\x60"},
    {"nec_circled_digit", "①", "\x87\x40"},
    {"ibm_extension_kanji", "纊", "\xFA\x5C"},
    {"backslash_and_tilde_stay_ascii", "\\~", "\\~"},
    {"embedded_nul", std::string("a\0b", 3), std::string("a\0b", 3)},
};

class RoundTrip : public testing::TestWithParam<CodecCase> {};

TEST_P(RoundTrip, ConvertsBothWays)
{
    const CodecCase& c = GetParam();
    // An empty text must give a present but empty string; nullopt would mean that the conversion
    // failed.
    EXPECT_EQ(Utf8ToCp932(c.utf8), std::optional<std::string>(c.cp932));
    EXPECT_EQ(Cp932ToUtf8(c.cp932), std::optional<std::string>(c.utf8));
    EXPECT_EQ(Cp932ToUtf8ForDisplay(c.cp932), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(TextCodec, RoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.id); });

struct RejectCase {
    const char* id;
    std::string input;
};

// The first two entries are well-formed UTF-8 without a CP932 counterpart, the others are
// malformed. C0 AF would decode to 2F, a slash, if overlong forms were let through.
const RejectCase kBadUtf8[] = {
    {"no_cp932_form_emoji", "a\xF0\x9F\x98\x80"},
    {"no_cp932_form_hangul", "\xED\x95\x9C"},
    {"lone_continuation_byte", "a\x80z"},
    {"overlong_slash", "\xC0\xAF"},
    {"surrogate", "\xED\xA0\x80"},
    {"truncated_sequence", "ab\xE3\x82"},
    {"latin1_byte", "caf\xE9"},
};

// A trail byte starts at 0x40, so the space (0x20) after 81 completes no character, and 83 at the
// end has no trail byte at all.
const RejectCase kBadCp932[] = {
    {"byte_80", "\x80"},
    {"byte_a0", "a\xA0"},
    {"byte_fd", "\xFD"},
    {"byte_ff", "\xFF"},
    {"lead_byte_at_end", "ab\x83"},
    {"lead_byte_before_space", "\x81\x20"},
};

class BadUtf8 : public testing::TestWithParam<RejectCase> {};
class BadCp932 : public testing::TestWithParam<RejectCase> {};

TEST_P(BadUtf8, HasNoCp932Form) { EXPECT_EQ(Utf8ToCp932(GetParam().input), std::nullopt); }
TEST_P(BadCp932, HasNoUtf8Form) { EXPECT_EQ(Cp932ToUtf8(GetParam().input), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(TextCodec, BadUtf8, testing::ValuesIn(kBadUtf8),
                         [](const auto& info) { return std::string(info.param.id); });
INSTANTIATE_TEST_SUITE_P(TextCodec, BadCp932, testing::ValuesIn(kBadCp932),
                         [](const auto& info) { return std::string(info.param.id); });

struct DisplayCase {
    const char* id;
    std::string cp932;
    std::string shown;
};

// One mark replaces the bad byte alone and decoding goes on at the next: after 80 the pair 83 5C
// still gives ソ, and the space after 81 is kept.
const DisplayCase kDisplay[] = {
    {"bad_byte_between_text", "a\x80\x83\x5C", "a\xEF\xBF\xBD" "ソ"},
    {"two_bad_bytes", "\xFD\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"lead_byte_at_end", "/dir/\x83", "/dir/\xEF\xBF\xBD"},
    {"lead_byte_before_space_keeps_space", "\x81 x", "\xEF\xBF\xBD x"},
};

class Display : public testing::TestWithParam<DisplayCase> {};

TEST_P(Display, ReplacesOnlyUndecodableBytes)
{
    EXPECT_EQ(Cp932ToUtf8ForDisplay(GetParam().cp932), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(TextCodec, Display, testing::ValuesIn(kDisplay),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(TextCodec, FailureLeavesNoStateForTheNextCall)
{
    // If the lone lead byte were still pending at the next call, 5C would be taken as its trail
    // byte and give ソ instead of a backslash.
    EXPECT_EQ(Cp932ToUtf8("\x83"), std::nullopt);
    EXPECT_EQ(Cp932ToUtf8("\x5C"), std::optional<std::string>("\\"));
    EXPECT_EQ(Utf8ToCp932("\xE3\x82"), std::nullopt);
    EXPECT_EQ(Utf8ToCp932("A"), std::optional<std::string>("A"));
}

TEST(TextCodec, LongTextCrossesTheInternalBuffer)
{
    std::string utf8;
    std::string cp932;
    // Each round adds 4 bytes of UTF-8 and 3 of CP932, so the texts grow to 8000 and 6000 bytes.
    // The x after \x5C is no hex digit, so the escape ends before it.
    for (int i = 0; i < 2000; ++i) {
        utf8 += "ソx";
        cp932 += "\x83\x5Cx";
    }
    EXPECT_EQ(Utf8ToCp932(utf8), std::optional<std::string>(cp932));
    EXPECT_EQ(Cp932ToUtf8(cp932), std::optional<std::string>(utf8));
}

TEST(TextCodec, ThreadsConvertIndependently)
{
    // Each thread checks its own results; a shared descriptor would mix them up.
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector keeps its size, so the counters need
    // no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    if (Utf8ToCp932("ソ表示ｱ") != std::optional<std::string>("\x83\x5C\x95\x5C\x8E\xA6\xB1"))
                        ++failures[t];
                } else {
                    if (Cp932ToUtf8("\x83\x5C\x95\x5C\x8E\xA6\xB1") != std::optional<std::string>("ソ表示ｱ"))
                        ++failures[t];
                    // A failing input between good ones would upset the next round if it left
                    // anything behind.
                    if (Cp932ToUtf8("\x83") != std::nullopt) ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

namespace {

struct Utf8Case {
    const char* id;
    std::string text;
    bool valid;
    std::string shown;  // each byte that starts no character becomes U+FFFD
};

// Marks count bytes, not sequences: F4 90 80 80 would decode to 0x110000, past the last code
// point, and gives four. After a rejected byte the next one is tried as a start of its own, so the
// z after E5 86 survives.
const Utf8Case kUtf8Forms[] = {
    {"empty", "", true, ""},
    {"ascii_and_nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"two_three_four_bytes", "é写😀", true, "é写😀"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"lone_continuation", "\x80", false, "\xEF\xBF\xBD"},
    {"overlong_two_bytes", "\xC1\xBF", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"overlong_three_bytes", "\xE0\x9F\xBF", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"overlong_four_bytes", "\xF0\x8F\xBF\xBF", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"past_highest_code_point", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"lead_f5", "\xF5\x80\x80\x80", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"truncated_at_end", "a\xE5\x86", false, "a" "\xEF\xBF\xBD" "\xEF\xBF\xBD"},
    {"ascii_where_continuation_due", "\xE5\x86z", false, "\xEF\xBF\xBD" "\xEF\xBF\xBD" "z"},
    {"cp932_bytes", "\x83\x5C", false, "\xEF\xBF\xBD" "\\"},
};

class Utf8Form : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Form, IsRecognisedAndShown)
{
    EXPECT_EQ(IsValidUtf8(GetParam().text), GetParam().valid);
    EXPECT_EQ(Utf8ForDisplay(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(TextCodec, Utf8Form, testing::ValuesIn(kUtf8Forms),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
