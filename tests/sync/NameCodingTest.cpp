/*
 * Checks how the dialog turns entry names between local UTF-8 text and the bytes a server holds,
 * in the modes that m_nKanji selects. Two layers are tested apart: the percent coders EncodeName
 * and DecodeName, which work on bytes, and the conversions such as ServerNameOf and LocalForm,
 * which go between UTF-8 and code page 932. Tests set m_nKanji before they call, since the
 * dialog's answers depend on it. The coders also share m_strCodedName, where a coded result stays
 * until the next call. Most rules stand as table rows, and the reserved device names come last.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/DialogHarness.h"

namespace {

// Both texts are raw bytes, often not valid UTF-8. They are built from C literals, so a row cannot
// hold a zero byte.
struct CodingCase {
    const char* id;
    std::string input;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the id for a case; without it a
// failure would show the struct as a dump of its bytes.
void PrintTo(const CodingCase& c, std::ostream* out) { *out << c.id; }
// The id becomes part of the test's name, so within a table it must be unique and made of letters,
// digits or underscores.
std::string PrintCase(const testing::TestParamInfo<CodingCase>& info) { return info.param.id; }

class CodeModeTest : public testing::Test {
protected:
    void SetUp() override { harness.dialog.m_nKanji = 0; }
    // The returned pointer leads into text that the next coder call overwrites, so the result is
    // copied into a string here. Decode does the same.
    std::string Encode(const std::string& text) { return harness.dialog.EncodeName(text.c_str()); }
    std::string Decode(const std::string& text) { return harness.dialog.DecodeName(text.c_str()); }
    DialogHarness harness;
};

class EncodeTable : public CodeModeTest, public testing::WithParamInterface<CodingCase> {};

TEST_P(EncodeTable, GivesTheServerForm) { EXPECT_EQ(Encode(GetParam().input), GetParam().expected); }

// A double-byte code is escaped whole, even where its trail is plain ASCII: 0xEF 0x40 gives
// "%ef%40", so "@" is escaped there. A lead byte without a valid trail passes as it is: 0x31 is no
// trail, so 0x81 0x31 stays unchanged. That row's literal is split because "\x811" would read as
// one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTable,
    testing::Values(CodingCase{"SpaceBetweenLetters", "a b", "a%20b"},
                    CodingCase{"Percent", "50%", "50%25"},
                    CodingCase{"HalfWidthKatakana", "\xB1", "%b1"},
                    CodingCase{"Kanji", "\x8A\xBF", "%8a%bf"},
                    CodingCase{"TrailByteIsBackslash", "\x95\x5C", "%95%5c"},
                    CodingCase{"SoWithBackslashTrail", "\x83\x5C", "%83%5c"},
                    CodingCase{"LeadByteBeforeNonTrail", "\x81\x31", "\x81"
                                                                      "1"},
                    CodingCase{"LeadByteLast", "a\x81", "a\x81"},
                    CodingCase{"HighByteThenKatakana", "\xFA\xB1", "\xFA%b1"},
                    CodingCase{"Empty", "", ""},
                    CodingCase{"ControlByte", "a\x01z", "a%01z"},
                    CodingCase{"NeverEscaped", "~\x7F\x80\xF0\xFF", "~\x7F\x80\xF0\xFF"},
                    CodingCase{"A0IsEscaped", "\xA0", "%a0"},
                    CodingCase{"UpperLeadRange", "\xEF\x40", "%ef%40"},
                    CodingCase{"AsciiPathUnchanged", "/home/a-b_c.txt", "/home/a-b_c.txt"}),
    PrintCase);

class DecodeTable : public CodeModeTest, public testing::WithParamInterface<CodingCase> {};

TEST_P(DecodeTable, GivesTheLocalForm) { EXPECT_EQ(Decode(GetParam().input), GetParam().expected); }

// Escapes count with lower-case hex digits, the form the encoder writes, so "%4A" stays as it is.
// In "%%41" the first percent has no two digits after it and is kept, then "%41" becomes "A",
// giving "%A".
INSTANTIATE_TEST_SUITE_P(Cases, DecodeTable,
                         testing::Values(CodingCase{"Kanji", "%8a%bf", "\x8A\xBF"},
                                         CodingCase{"Letter", "%41", "A"},
                                         CodingCase{"UpperCaseEscape", "%4A", "%4A"},
                                         CodingCase{"NotHex", "%zz", "%zz"},
                                         CodingCase{"PercentLast", "50%", "50%"},
                                         CodingCase{"OneDigitLast", "%2", "%2"},
                                         CodingCase{"DoublePercent", "%%41", "%A"},
                                         CodingCase{"Empty", "", ""},
                                         CodingCase{"SlashEscape", "a%2fb", "a/b"}),
                         PrintCase);

TEST_F(CodeModeTest, DecodingUndoesEncodingForEveryByte)
{
    std::string all;
    // Zero is left out because the coders take a C string, which would end there. The percent sign
    // is in, and survives because it is encoded as "%25".
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    // Every pair of bytes too, so lead and trail bytes meet each other in both orders.
    std::string pairs;
    // The strides sample the ranges: 43 leads from 0x80 to 0xFE with 45 trails from 0x21 to 0xFD,
    // 1935 pairs in one string. Each trail is also followed by the next lead.
    for (int lead = 0x80; lead < 0x100; lead += 3)
        for (int trail = 0x21; trail < 0x100; trail += 5) {
            pairs += static_cast<char>(lead);
            pairs += static_cast<char>(trail);
        }
    for (const std::string& text : {all, pairs}) {
        const std::string encoded = Encode(text);
        EXPECT_EQ(Decode(encoded), text);
    }
}

TEST_F(CodeModeTest, EscapeOfZeroEndsTheName)
{
    const char* decoded = harness.dialog.DecodeName("ab%00cd");
    // "%00" decodes to a zero byte, so a reader of the C string sees "ab" and nothing of "cd".
    EXPECT_STREQ(decoded, "ab");
}

TEST_F(CodeModeTest, SecondCallReplacesTheFirstResult)
{
    const char* first = harness.dialog.EncodeName("a b");
    EXPECT_STREQ(first, "a%20b");
    harness.dialog.DecodeName("%41");
    // The old pointer now reads the new result, as both calls write to the same storage. A caller
    // that needs two coded names at once must copy the first.
    EXPECT_STREQ(first, "A");
    EXPECT_EQ(harness.dialog.m_strCodedName, "A");
}

TEST_F(CodeModeTest, AnyModeButOneAndTwoCodes)
{
    // 3 and -1 lie on either side of the two modes that pass names through, and both code as 0
    // does.
    harness.dialog.m_nKanji = 3;
    EXPECT_EQ(Encode("a b"), "a%20b");
    harness.dialog.m_nKanji = -1;
    EXPECT_EQ(Decode("%41"), "A");
}

class AsHeldMode : public testing::TestWithParam<int> {};

TEST_P(AsHeldMode, CodersReturnTheirArgumentAndLeaveTheSharedText)
{
    DialogHarness harness;
    harness.dialog.m_nKanji = GetParam();
    harness.dialog.m_strCodedName = "untouched";
    // Coding would change this name in either direction: the space, the double-byte code and the
    // percent would be escaped, and "%41" would be decoded to "A".
    const char* name = "a b\x83\x5C%41";
    // Both sides are const char*, so this compares addresses: the very argument must come back,
    // not an equal copy.
    EXPECT_EQ(harness.dialog.EncodeName(name), name);
    EXPECT_EQ(harness.dialog.DecodeName(name), name);
    EXPECT_EQ(harness.dialog.m_strCodedName, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Modes, AsHeldMode, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return info.param == 1 ? "SJIS" : "UTF8"; });

// The server name a local entry gets, by mode: nullopt stops a backup with "Name Error".
struct ServerNameCase {
    const char* id;
    int kanji;
    std::string local;
    std::optional<std::string> server;
};

void PrintTo(const ServerNameCase& c, std::ostream* out) { *out << c.id; }

class ServerNameTable : public testing::TestWithParam<ServerNameCase> {};

TEST_P(ServerNameTable, IsTheModesFormOrNone)
{
    DialogHarness harness;
    harness.dialog.m_nKanji = GetParam().kanji;
    EXPECT_EQ(harness.dialog.ServerNameOf(GetParam().local), GetParam().server);
}

// Outside mode 2 a name needs a form in code page 932, given here as raw bytes without percent
// escapes. 表 is 0x95 0x5C, and its second byte is accepted although it equals a backslash. In mode
// 2 the name must be valid UTF-8 and goes unchanged, but a real backslash or a control character
// such as tab or 0x7F leaves it without a server name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNameTable,
    testing::Values(ServerNameCase{"CodeKanji", 0, "表.txt", "\x95\x5C.txt"},
                    ServerNameCase{"SjisKanji", 1, "表.txt", "\x95\x5C.txt"},
                    ServerNameCase{"CodeAccentHasNoForm", 0, "café", std::nullopt},
                    ServerNameCase{"SjisEmojiHasNoForm", 1, "smile😀", std::nullopt},
                    ServerNameCase{"OtherValueCodesLikeCode", 7, "café", std::nullopt},
                    ServerNameCase{"Utf8Kanji", 2, "表.txt", "表.txt"},
                    ServerNameCase{"Utf8Accent", 2, "café", "café"},
                    ServerNameCase{"Utf8Emoji", 2, "smile😀", "smile😀"},
                    ServerNameCase{"Utf8Hangul", 2, "한국어", "한국어"},
                    ServerNameCase{"Utf8SpaceAndPercent", 2, "a b%20c", "a b%20c"},
                    ServerNameCase{"Utf8Yen", 2, "¥100", "¥100"},
                    ServerNameCase{"Utf8Backslash", 2, "a\\b", std::nullopt},
                    ServerNameCase{"Utf8Tab", 2, "a\tb", std::nullopt},
                    ServerNameCase{"Utf8LineFeed", 2, "a\nb", std::nullopt},
                    ServerNameCase{"Utf8Delete", 2, "a\x7F", std::nullopt},
                    ServerNameCase{"Utf8NotUtf8", 2, "a\xFF" "b", std::nullopt},
                    ServerNameCase{"Utf8Cp932Bytes", 2, "\x83\x5C", std::nullopt}),
    [](const testing::TestParamInfo<ServerNameCase>& info) { return std::string(info.param.id); });

TEST(ServerForms, InUtf8ModeAreTheLocalBytesAndElseCodePage932)
{
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    dialog.m_nKanji = 2;
    EXPECT_EQ(dialog.ServerForm("/バックアップ/café"), "/バックアップ/café");
    EXPECT_EQ(dialog.LocalForm("/バックアップ/café"), "/バックアップ/café");
    EXPECT_EQ(dialog.LocalForm("\x83\x5C"), std::nullopt) << "a listed name that is not UTF-8 has no local form";
    // For display a bad byte does not fail the path: 0xFF and the stray 0x83 each become U+FFFD,
    // and the backslash stays.
    EXPECT_EQ(dialog.ShownServerPath("/a/\xFF\x83\\b"), "/a/\uFFFD\uFFFD\\b");
    // "ぁ\" ends in 0x81 0x5C, a double-byte code in code page 932.
    EXPECT_TRUE(dialog.HoldsSeparator("ぁ\\"));
    EXPECT_FALSE(dialog.HoldsSeparator("ぁ¥"));

    // The same dialog changes mode here, so the conversions must follow the current value of
    // m_nKanji.
    dialog.m_nKanji = 1;
    EXPECT_EQ(dialog.ServerForm("/ソ"), "/\x83\x5C");
    EXPECT_EQ(dialog.LocalForm("\x83\x5C"), "ソ");
    EXPECT_EQ(dialog.ShownServerPath("/\x83\x5C"), "/ソ");
    // The 0x5C is the trail byte of ソ, not a separator; in "a\\b" it stands alone and counts.
    EXPECT_FALSE(dialog.HoldsSeparator("\x83\x5C"));
    EXPECT_TRUE(dialog.HoldsSeparator("a\\b"));
}

// Code page 932 has one code for each of these pairs of characters. Both go to it, so a name
// typed either way is backed up under the same bytes as before, and it reads back as the form
// a Linux input method types, not the full-width one the code is read as elsewhere.
struct PairCase {
    const char* id;
    std::string typed;       // what a Japanese input method on Linux gives
    std::string fullWidth;   // the other of the pair
    std::string code;        // the one code both are sent as
};

void PrintTo(const PairCase& c, std::ostream* out) { *out << c.id; }

class CodePage932Pairs : public testing::TestWithParam<PairCase> {};

TEST_P(CodePage932Pairs, BothGoToOneCodeWhichReadsBackAsTheTypedForm)
{
    const PairCase& c = GetParam();
    // Modes 0 and 1 differ in percent escaping but must agree on this conversion.
    for (const int kanji : {0, 1}) {
        DialogHarness harness;
        harness.dialog.m_nKanji = kanji;
        // For the wave dash, both spellings between "a" and "b" give 0x61 0x81 0x60 0x62, which
        // reads back as the typed form. A full-width name therefore does not come back as it was.
        // The letters around it show that neighbouring characters are untouched.
        EXPECT_EQ(harness.dialog.ServerNameOf("a" + c.typed + "b"), "a" + c.code + "b");
        EXPECT_EQ(harness.dialog.ServerNameOf("a" + c.fullWidth + "b"), "a" + c.code + "b");
        EXPECT_EQ(harness.dialog.LocalForm("a" + c.code + "b"), "a" + c.typed + "b");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePage932Pairs,
    testing::Values(PairCase{"WaveDash", "〜", "～", "\x81\x60"}, PairCase{"EmDash", "—", "―", "\x81\x5C"},
                    PairCase{"Minus", "−", "－", "\x81\x7C"}, PairCase{"DoubleBar", "‖", "∥", "\x81\x61"},
                    PairCase{"Cent", "¢", "￠", "\x81\x91"}, PairCase{"Pound", "£", "￡", "\x81\x92"},
                    PairCase{"Not", "¬", "￢", "\x81\xCA"}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.id); });

struct ReservedCase {
    const char* id;
    std::string name;
    bool reserved;
};

void PrintTo(const ReservedCase& c, std::ostream* out) { *out << c.id; }

class ReservedTable : public testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedTable, MatchesOnlyWholeDeviceNames)
{
    // The result is compared with exactly 1 or 0, so another non-zero value would fail.
    EXPECT_EQ(CBackupDlg::IsReservedName(GetParam().name), GetParam().reserved ? 1 : 0);
}

// Case is ignored, but the whole name must match: "CON.TXT" and "CON " are free. The numbered rows
// fix the upper ends, with LPT3 and COM4 reserved, LPT4 and COM5 not. "%43ON" is judged without
// decoding, and the last row's trail bytes spell "CON" in ASCII, yet the lead bytes between them
// keep it from matching.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedTable,
    testing::Values(ReservedCase{"Con", "con", true}, ReservedCase{"ConMixed", "Con", true},
                    ReservedCase{"ConUpper", "CON", true}, ReservedCase{"Clock", "CLOCK$", true},
                    ReservedCase{"ClockLower", "clock$", true}, ReservedCase{"Prn", "prn", true},
                    ReservedCase{"Aux", "AUX", true}, ReservedCase{"Nul", "nul", true},
                    ReservedCase{"Lpt3", "LPT3", true}, ReservedCase{"Com4", "com4", true},
                    ReservedCase{"WithExtension", "CON.TXT", false}, ReservedCase{"Lpt4", "LPT4", false},
                    ReservedCase{"Com5", "COM5", false}, ReservedCase{"TrailingSpace", "CON ", false},
                    ReservedCase{"Empty", "", false}, ReservedCase{"Prefix", "CO", false},
                    ReservedCase{"EncodedForm", "%43ON", false},
                    ReservedCase{"DoubleByteTrailLetters", "\x83\x43\x83\x4F\x83\x4E", false}),
    [](const testing::TestParamInfo<ReservedCase>& info) { return std::string(info.param.id); });

}  // namespace
