#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// SFTP version 3 as it travels: the packets the client sends and the replies it reads, each
// a 4-byte length, a type, and (but for INIT and VERSION) a request id. Pure coding: what a
// reply means for the operation is the session's to say.
namespace sftp {

enum class Type : std::uint8_t {
    Init = 1, Version = 2, Open = 3, Close = 4, Read = 5, Write = 6, Lstat = 7, Fstat = 8, Setstat = 9,
    Fsetstat = 10, Opendir = 11, Readdir = 12, Remove = 13, Mkdir = 14, Rmdir = 15, Realpath = 16, Stat = 17,
    Rename = 18, Status = 101, Handle = 102, Data = 103, Name = 104, Attrs = 105, Extended = 200,
    ExtendedReply = 201,
};

enum StatusCode : std::uint32_t {
    kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4, kBadMessage = 5, kNoConnection = 6,
    kConnectionLost = 7, kOpUnsupported = 8,
    kNoSpace = 14, kQuotaExceeded = 15,  // of later versions, which some version 3 servers send
};

// OPEN's pflags.
enum OpenFlag : std::uint32_t { kRead = 0x01, kWrite = 0x02, kAppend = 0x04, kCreate = 0x08, kTruncate = 0x10 };

// The largest reply taken: OpenSSH's own bound on a message, with room for a read's header.
constexpr std::size_t kLargestPacket = 256 * 1024 + 1024;

// A reply that does not hold what its type says it holds, or a packet longer than any server
// sends: the channel is out of step and carries nothing more.
class Malformed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> modified;  // seconds since 1970 UTC, as v3 carries them
    bool IsDirectory() const { return permissions && (*permissions & 0170000) == 0040000; }
    bool IsLink() const { return permissions && (*permissions & 0170000) == 0120000; }
};

// One request being written: its type and id first, then the fields in order. The id may be
// left 0 for the channel to give (SetRequestId).
class PacketWriter {
public:
    PacketWriter(Type type, std::uint32_t id);
    static PacketWriter Init(std::uint32_t version);  // INIT carries a version where others carry an id
    PacketWriter& U32(std::uint32_t value);
    PacketWriter& U64(std::uint64_t value);
    PacketWriter& Bytes(std::string_view bytes);
    PacketWriter& Attrs(const Attributes& attributes);
    // The packet with its length in front.
    std::string Finish() &&;

private:
    PacketWriter() = default;
    std::string m_bytes;
};

// Reads the fields of one reply's body in order; raises Malformed where it runs short.
class PacketReader {
public:
    explicit PacketReader(std::string_view body) : m_rest(body) {}
    std::uint8_t U8();
    std::uint32_t U32();
    std::uint64_t U64();
    std::string_view Bytes();
    Attributes Attrs();
    bool AtEnd() const { return m_rest.empty(); }

private:
    std::string_view Take(std::size_t count);
    std::string_view m_rest;
};

// A reply as it came: its type, the id of the request it answers, and what follows the id.
struct Reply {
    Type type{};
    std::uint32_t id = 0;
    std::string body;
};

// The first whole packet at the front of stream, which is moved past it; nothing while it is
// still partial. Raises Malformed for a length beyond kLargestPacket or a packet too short
// for its type and id.
std::optional<Reply> TakeReply(std::string_view& stream);

// Puts id in a finished request's place for it.
void SetRequestId(std::string& packet, std::uint32_t id);

// A WRITE request filled in place as the file's bytes come, so they are copied once.
class WriteRequest {
public:
    WriteRequest(std::string_view handle, std::uint64_t offset);
    void Append(const char* data, std::size_t count) { m_bytes.append(data, count); }
    std::size_t DataSize() const { return m_bytes.size() - m_nHeader; }
    std::string Seal() &&;

private:
    std::string m_bytes;
    std::size_t m_nHeader = 0;
};

// VERSION: the version (where other replies carry an id) and the extensions offered, by
// name, with their data as sent.
struct ServerVersion {
    std::uint32_t version = 0;
    std::map<std::string, std::string> extensions;
};
ServerVersion ReadVersion(const Reply& reply);

struct Status {
    std::uint32_t code = kOk;
    std::string message;
};
Status ReadStatus(std::string_view body);

struct NameEntry {
    std::string name;
    Attributes attributes;
};
// NAME's body: its entries, each with the attributes the server sent (the long name is left).
std::vector<NameEntry> ReadNames(std::string_view body);

// statvfs@openssh.com's EXTENDED_REPLY: the room left, in blocks of blockSize.
struct FreeSpace {
    std::uint64_t blockSize = 0;
    std::uint64_t availableBlocks = 0;
};
FreeSpace ReadFreeSpace(std::string_view body);

}  // namespace sftp
