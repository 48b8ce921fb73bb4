/*
 * Builds SFTP version 3 packets as byte strings and parses replies from a received stream, with no
 * I/O of its own. Requests grow field by field in a writer whose length is patched in at the end,
 * and the id may be overwritten later at its fixed place. Incoming bytes pass through TakeReply,
 * which cuts off one whole packet, and the Read functions then decode its body through
 * PacketReader. A field that runs past the end raises Malformed, so callers never see a half-read
 * value.
 */
#include "ftp/SftpPackets.h"

namespace sftp {
namespace {
// ATTRS' flags in version 3.
constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrOwners = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrTimes = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// Most significant byte first, as SFTP integers travel: 0x00010203 goes out as 00 01 02 03.
void PutU32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}
}  // namespace

PacketWriter::PacketWriter(Type type, std::uint32_t id)
{
    m_bytes.assign(4, '\0');  // the length, filled in by Finish
    m_bytes.push_back(static_cast<char>(type));
    PutU32(m_bytes, id);
}

PacketWriter PacketWriter::Init(std::uint32_t version)
{
    // INIT's version stands where other packets' id does.
    return PacketWriter(Type::Init, version);
}

PacketWriter& PacketWriter::U32(std::uint32_t value)
{
    PutU32(m_bytes, value);
    return *this;
}

PacketWriter& PacketWriter::U64(std::uint64_t value)
{
    PutU32(m_bytes, static_cast<std::uint32_t>(value >> 32));
    PutU32(m_bytes, static_cast<std::uint32_t>(value));
    return *this;
}

PacketWriter& PacketWriter::Bytes(std::string_view bytes)
{
    PutU32(m_bytes, static_cast<std::uint32_t>(bytes.size()));
    m_bytes.append(bytes);
    return *this;
}

// The fields must follow in the order of their flag bits, since the receiver has only the flags to
// tell them apart. Empty attributes come out as a single zero word.
PacketWriter& PacketWriter::Attrs(const Attributes& attributes)
{
    const std::uint32_t flags = (attributes.size ? kAttrSize : 0) | (attributes.permissions ? kAttrPermissions : 0) |
                                (attributes.modified ? kAttrTimes : 0);
    U32(flags);
    if (attributes.size) U64(*attributes.size);
    if (attributes.permissions) U32(*attributes.permissions);
    // One flag covers both times, so the access time has to be sent too and takes the same value.
    if (attributes.modified) U32(*attributes.modified).U32(*attributes.modified);  // atime, mtime
    return *this;
}

std::string PacketWriter::Finish() &&
{
    std::string length;
    // The length doesn't count its own four bytes: Init(3) holds 9 bytes and is announced as 5.
    PutU32(length, static_cast<std::uint32_t>(m_bytes.size() - 4));
    m_bytes.replace(0, 4, length);
    return std::move(m_bytes);
}

std::string_view PacketReader::Take(std::size_t count)
{
    if (m_rest.size() < count) throw Malformed("SFTP reply cut short");
    const std::string_view taken = m_rest.substr(0, count);
    m_rest.remove_prefix(count);
    return taken;
}

std::uint8_t PacketReader::U8() { return static_cast<std::uint8_t>(Take(1)[0]); }

std::uint32_t PacketReader::U32()
{
    const std::string_view bytes = Take(4);
    std::uint32_t value = 0;
    // Without the cast a byte such as 0xff could be sign-extended and set all the higher bits.
    for (const char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

std::uint64_t PacketReader::U64()
{
    // Read in a statement of its own because the operands of | have no fixed order of evaluation.
    const std::uint64_t high = U32();
    return (high << 32) | U32();
}

std::string_view PacketReader::Bytes() { return Take(U32()); }

Attributes PacketReader::Attrs()
{
    Attributes attributes;
    const std::uint32_t flags = U32();
    if (flags & kAttrSize) attributes.size = U64();
    if (flags & kAttrOwners) U64();  // uid, gid
    if (flags & kAttrPermissions) attributes.permissions = U32();
    if (flags & kAttrTimes) {
        U32();  // atime
        attributes.modified = U32();
    }
    // A false count can't run on for long: Bytes raises Malformed once the body is used up.
    if (flags & kAttrExtended)
        for (std::uint32_t count = U32(); count > 0; --count) {
            Bytes();
            Bytes();
        }
    return attributes;
}

std::optional<Reply> TakeReply(std::string_view& stream)
{
    if (stream.size() < 4) return std::nullopt;
    PacketReader header(stream.substr(0, 4));
    const std::uint32_t length = header.U32();
    // Checked before the packet is complete, so an absurd length fails at once instead of
    // gathering bytes for it.
    if (length > kLargestPacket) throw Malformed("SFTP reply of " + std::to_string(length) + " bytes");
    if (length < 5) throw Malformed("SFTP reply without type and id");
    if (stream.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
    PacketReader fields(stream.substr(4, 5));
    Reply reply;
    reply.type = static_cast<Type>(fields.U8());
    reply.id = fields.U32();
    // Copied, so the reply outlives the stream's buffer. With length 13 the body is the 8 bytes
    // from offset 9, and 17 bytes are consumed.
    reply.body = stream.substr(9, length - 5);
    stream.remove_prefix(4 + static_cast<std::size_t>(length));
    return reply;
}

WriteRequest::WriteRequest(std::string_view handle, std::uint64_t offset)
{
    PacketWriter header(Type::Write, 0);
    m_bytes = std::move(header.Bytes(handle).U64(offset).U32(0)).Finish();
    // The header ends with the data count, still 0, which Seal finds again in the four bytes
    // before this point.
    m_nHeader = m_bytes.size();
}

void SetRequestId(std::string& packet, std::uint32_t id)
{
    std::string field;
    PutU32(field, id);
    // The id follows the 4-byte length and 1-byte type. Four bytes replace four, so the length
    // stays right.
    packet.replace(5, 4, field);
}

// With a 4-byte handle the header is 29 bytes; 65536 bytes of data then give a packet length of
// 65561 and a data count of 65536 at offset 25.
std::string WriteRequest::Seal() &&
{
    std::string field;
    PutU32(field, static_cast<std::uint32_t>(m_bytes.size() - 4));
    m_bytes.replace(0, 4, field);
    field.clear();
    PutU32(field, static_cast<std::uint32_t>(DataSize()));
    m_bytes.replace(m_nHeader - 4, 4, field);
    return std::move(m_bytes);
}

ServerVersion ReadVersion(const Reply& reply)
{
    ServerVersion version;
    version.version = reply.id;
    PacketReader reader(reply.body);
    while (!reader.AtEnd()) {
        const std::string name(reader.Bytes());
        // A name sent twice keeps its last value.
        version.extensions[name] = std::string(reader.Bytes());
    }
    return version;
}

Status ReadStatus(std::string_view body)
{
    PacketReader reader(body);
    Status status;
    status.code = reader.U32();
    // Servers before version 3's last drafts send the code alone.
    if (!reader.AtEnd()) status.message = reader.Bytes();
    return status;
}

std::vector<NameEntry> ReadNames(std::string_view body)
{
    PacketReader reader(body);
    std::uint32_t count = reader.U32();
    std::vector<NameEntry> entries;
    // Each entry takes at least 12 bytes: a count beyond that is a lie, not a reason to reserve.
    if (count <= body.size() / 12) entries.reserve(count);
    for (; count > 0; --count) {
        NameEntry entry;
        entry.name = reader.Bytes();
        reader.Bytes();  // the long name, for people
        entry.attributes = reader.Attrs();
        entries.push_back(std::move(entry));
    }
    return entries;
}

FreeSpace ReadFreeSpace(std::string_view body)
{
    // The fields have no tags, so unwanted ones must still be read to reach those behind them.
    PacketReader reader(body);
    reader.U64();  // f_bsize
    FreeSpace space;
    space.blockSize = reader.U64();  // f_frsize
    reader.U64();  // f_blocks
    reader.U64();  // f_bfree
    space.availableBlocks = reader.U64();
    return space;
}

}  // namespace sftp
