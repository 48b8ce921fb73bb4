// SFTP's packets as they come off the channel: whole, partial, several at once, too long or
// too short; and the replies' bodies (STATUS, NAME with its attributes, VERSION's
// extensions), with what a lying server sends refused as malformed.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "ftp/SftpPackets.h"

namespace {

// SFTP integers go most significant byte first, so 1234 (0x04D2) becomes 00 00 04 D2; each cast
// keeps only the low eight bits.
std::string U32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}
std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }
// The length field counts the type byte, the four id bytes and the body, but not itself, hence 5
// plus the body.
std::string Packet(std::uint8_t type, std::uint32_t id, const std::string& body)
{
    return U32(static_cast<std::uint32_t>(5 + body.size())) + static_cast<char>(type) + U32(id) + body;
}

struct FramingCase {
    const char* id;
    std::string stream;
    int replies;  // taken before the stream runs out; -1: malformed
    std::size_t left;  // bytes still in the stream after them
};

// gtest finds this by argument-dependent lookup and prints the case's id instead of the struct's
// raw bytes.
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.id; }

class SftpFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(SftpFramingTest, TakesWholePacketsOnly)
{
    const FramingCase& c = GetParam();
    // TakeReply advances this view past each packet it takes, so what remains at the end is the
    // unread tail.
    std::string_view stream(c.stream);
    int taken = 0;
    try {
        while (sftp::TakeReply(stream)) ++taken;
    } catch (const sftp::Malformed&) {
        taken = -1;
    }
    EXPECT_EQ(taken, c.replies);
    // After a malformed packet the rest of the stream has no defined use, so left is not checked
    // there.
    if (c.replies >= 0) EXPECT_EQ(stream.size(), c.left);
}

const std::string kStatus = Packet(101, 7, U32(0) + Str("OK") + Str(""));

// The explicit size of 2 keeps the NUL bytes, which would otherwise end the string at once. In
// two_and_a_part the 6 spare bytes are a whole length field, the type and one id byte; they must
// stay for a later read. The last case sends nothing after its length, so the refusal has to come
// from the length alone, without waiting for a body.
INSTANTIATE_TEST_SUITE_P(
    Packets, SftpFramingTest,
    testing::Values(FramingCase{"length_partial", std::string("\0\0", 2), 0, 2},
                    FramingCase{"body_partial", kStatus.substr(0, kStatus.size() - 1), 0, kStatus.size() - 1},
                    FramingCase{"two_and_a_part", kStatus + kStatus + kStatus.substr(0, 6), 2, 6},
                    FramingCase{"without_id", U32(3) + "\x65\0\0", -1, 0},
                    FramingCase{"longer_than_any_server_sends", U32(sftp::kLargestPacket + 1), -1, 0}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.id); });

TEST(SftpRepliesTest, AReplyKeepsItsTypeIdAndBody)
{
    std::string_view stream(kStatus);
    const std::optional<sftp::Reply> reply = sftp::TakeReply(stream);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, sftp::Type::Status);
    EXPECT_EQ(reply->id, 7u);
    const sftp::Status status = sftp::ReadStatus(reply->body);
    EXPECT_EQ(status.code, sftp::kOk);
    EXPECT_EQ(status.message, "OK");
    EXPECT_EQ(sftp::ReadStatus(U32(2)).code, sftp::kNoSuchFile) << "a code without its message";
}

TEST(SftpRepliesTest, NamesCarryTheAttributesSentAndSkipTheRest)
{
    // Flags 0x0f announce size, owner ids, permissions and times, in that order. The size is 64
    // bits wide, sent as a high half of 0 and a low half of 1234.
    const std::string withAll = Str("a.txt") + Str("-rw-r--r-- a.txt") + U32(0x0000000f) + U32(0) + U32(1234) +
                                U32(1) + U32(2) + U32(0100644) + U32(1600000000) + U32(1700000000);
    // Flags 0x80000004 announce permissions and extended pairs only: no size is sent, so it must
    // come out unset rather than as 0. The 1 counts the name and data pair that follows.
    const std::string folderWithExtended =
        Str("sub") + Str("drwx sub") + U32(0x80000004) + U32(040755) + U32(1) + Str("x@y") + Str("data");
    const std::vector<sftp::NameEntry> names = sftp::ReadNames(U32(2) + withAll + folderWithExtended);

    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "a.txt");
    EXPECT_EQ(names[0].attributes.size, 1234u);
    EXPECT_EQ(names[0].attributes.modified, 1700000000u) << "mtime, not atime";
    EXPECT_FALSE(names[0].attributes.IsDirectory());
    EXPECT_EQ(names[1].name, "sub");
    EXPECT_TRUE(names[1].attributes.IsDirectory());
    EXPECT_FALSE(names[1].attributes.size);

    EXPECT_THROW(sftp::ReadNames(U32(3) + withAll), sftp::Malformed) << "a count beyond the entries sent";
    // Two bytes short, the entry breaks off inside its modification time.
    EXPECT_THROW(sftp::ReadNames(U32(1) + withAll.substr(0, withAll.size() - 2)), sftp::Malformed);
}

TEST(SftpRepliesTest, VersionNamesTheExtensionsOffered)
{
    sftp::Reply reply;
    reply.type = sftp::Type::Version;
    // A VERSION packet has no request id; its version number sits in those four bytes, so
    // ReadVersion takes it from id.
    reply.id = 3;
    reply.body = Str("posix-rename@openssh.com") + Str("1") + Str("statvfs@openssh.com") + Str("2");
    const sftp::ServerVersion version = sftp::ReadVersion(reply);
    EXPECT_EQ(version.version, 3u);
    EXPECT_EQ(version.extensions.at("posix-rename@openssh.com"), "1");
    EXPECT_EQ(version.extensions.size(), 2u);
}

TEST(SftpRequestsCodingTest, AWriteFilledInPlaceIsTheWriteRequestItsFieldsMake)
{
    // An offset above 32 bits shows that both halves are written. The data comes in two pieces, so
    // its length, 3 + 2 = 5, is settled only after the last Append.
    sftp::WriteRequest filled("handle", 0x100000002ULL);
    filled.Append("abc", 3);
    filled.Append("de", 2);
    sftp::PacketWriter whole(sftp::Type::Write, 9);
    whole.Bytes("handle").U64(0x100000002ULL).Bytes("abcde");
    std::string sealed = std::move(filled).Seal();
    sftp::SetRequestId(sealed, 9);
    EXPECT_EQ(sealed, std::move(whole).Finish());
}

}  // namespace
