// The reply reader against a table of replies, delivered whole and byte by byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/FtpReplyReader.h"

// Readable failure output for gtest (found by argument-dependent lookup).
void PrintTo(const FtpReply& reply, std::ostream* out)
{
    *out << reply.code << " [" << reply.text << "]";
}

namespace {

// One row of the reply table. An empty expected list means the bytes stop before a reply is
// complete: the reader must then hold back what it has and report nothing, without throwing.
struct ReplyCase {
    const char* id;
    std::string bytes;
    std::vector<FtpReply> expected;  // complete replies, in order
};

const std::vector<ReplyCase>& Cases()
{
    // A code followed by a dash opens a reply that runs until a line with the same code and a
    // space. In multi_inner_other_code, "200 not the end" is therefore inner text, and "211 end"
    // closes the reply. The expected text keeps the code of every line and joins lines with \n,
    // whether they ended in CR LF or LF.
    static const std::vector<ReplyCase> cases = {
        {"single_crlf", "220 Ready\r\n", {{220, "220 Ready"}}},
        {"single_lf", "220 Ready\n", {{220, "220 Ready"}}},
        {"bare_code", "200\r\n", {{200, "200"}}},
        {"multi_line", "230-Welcome\r\n230-More\r\n230 Done\r\n",
         {{230, "230-Welcome\n230-More\n230 Done"}}},
        {"multi_line_lf", "230-Welcome\n230 Done\n", {{230, "230-Welcome\n230 Done"}}},
        {"multi_line_mixed_ends", "211-a\r\nb\n211 c\r\n", {{211, "211-a\nb\n211 c"}}},
        {"multi_inner_free_text", "220-Hi\r\n there\r\n220 end\r\n",
         {{220, "220-Hi\n there\n220 end"}}},
        {"multi_inner_other_code", "211-a\r\n200 not the end\r\n211 end\r\n",
         {{211, "211-a\n200 not the end\n211 end"}}},
        {"multi_inner_same_code_dash", "211-a\r\n211-b\r\n211 c\r\n",
         {{211, "211-a\n211-b\n211 c"}}},
        {"two_in_one_read", "150 Opening\r\n226 Done\r\n",
         {{150, "150 Opening"}, {226, "226 Done"}}},
        {"multi_then_single", "220-x\r\n220 y\r\n331 Password\r\n",
         {{220, "220-x\n220 y"}, {331, "331 Password"}}},
        {"incomplete_line", "220 Rea", {}},
        {"incomplete_multi_line", "220-first\r\n220-second\r\n", {}},
        {"raw_bytes_kept", "257 \"/\x83\x5c\"\r\n", {{257, "257 \"/\x83\x5c\""}}},
    };
    return cases;
}

// Empties the queue of finished replies but leaves an unfinished one in the reader, which is why
// ByteByByte can call it after each byte.
std::vector<FtpReply> Drain(FtpReplyReader& reader)
{
    std::vector<FtpReply> replies;
    while (reader.HasReply())
        replies.push_back(reader.TakeReply());
    return replies;
}

class ReplyReaderTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReaderTest, WholeBytes)
{
    FtpReplyReader reader;
    reader.Append(GetParam().bytes);
    EXPECT_EQ(Drain(reader), GetParam().expected);
}

// Runs the same table with each boundary split, even between CR and LF. It compares the collected
// list at the end, not the byte at which a reply turned up.
TEST_P(ReplyReaderTest, ByteByByte)
{
    FtpReplyReader reader;
    std::vector<FtpReply> replies;
    for (char byte : GetParam().bytes) {
        reader.Append(std::string(1, byte));
        for (FtpReply& reply : Drain(reader))
            replies.push_back(std::move(reply));
    }
    EXPECT_EQ(replies, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyReaderTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                             return std::string(info.param.id);
                         });

struct BrokenCase {
    const char* id;
    std::string bytes;
};

class BrokenReplyTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenReplyTest, IsAProtocolError)
{
    FtpReplyReader reader;
    // The error must come out of Append itself; no reply is asked for.
    EXPECT_THROW(reader.Append(GetParam().bytes), FtpProtocolError);
}

// Builds an opening line and count lines that never close it, so the result has count + 1 lines.
std::string ManyLines(std::size_t count)
{
    std::string bytes = "100-start\r\n";
    for (std::size_t i = 0; i < count; ++i)
        bytes += "more\r\n";
    return bytes;
}

// The overlong row holds kMaxLineLength + 4 characters and no line end, so the reader has to
// refuse it without waiting for one.
INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenReplyTest,
    ::testing::Values(
        BrokenCase{"no_code", "hello\r\n"}, BrokenCase{"four_digits", "2000 x\r\n"},
        BrokenCase{"code_out_of_range", "600 x\r\n"}, BrokenCase{"short_code", "22 x\r\n"},
        BrokenCase{"empty_line", "\r\n"},
        BrokenCase{"overlong_line_without_end",
                   "220 " + std::string(FtpReplyReader::kMaxLineLength, 'x')},
        BrokenCase{"endless_multi_line", ManyLines(FtpReplyReader::kMaxLines + 1)}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.id); });

TEST(ReplyReaderLimits, LongestAllowedReplyIsTaken)
{
    FtpReplyReader reader;
    // Four characters of "220 " plus kMaxLineLength - 4 make a line exactly at the limit, the line
    // end not counted.
    reader.Append("220 " + std::string(FtpReplyReader::kMaxLineLength - 4, 'x') + "\r\n");
    ASSERT_TRUE(reader.HasReply());
    // ManyLines gives kMaxLines - 1 lines here, and the closing line makes exactly kMaxLines.
    reader.Append(ManyLines(FtpReplyReader::kMaxLines - 2) + "100 end\r\n");
    // Removes the long single line, so that the last check speaks for the multi-line reply alone.
    reader.TakeReply();
    EXPECT_TRUE(reader.HasReply());
}

}  // namespace
