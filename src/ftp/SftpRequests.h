#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/SftpChannel.h"
#include "ftp/SftpPackets.h"
#include "ftp/SftpSession.h"
#include "ftp/SshTransport.h"

// What an SFTP session holds, shared by the session's operations and its files: the SSH
// connection, the subsystem's channel, and what a reply means. Every reply is judged here:
// the type its request expects, the server's refusal (its words kept for LastRefusal), or a
// reply that makes no sense, which breaks the connection.
struct SftpSession::Impl {
    Impl(const FtpTimeouts& timeouts, FtpWaitHook hook) : transport(timeouts, std::move(hook)) {}

    SshTransport transport;
    std::unique_ptr<SftpChannel> channel;
    // A second "sftp" channel for the writes of a large file: the server lets each channel
    // have only so much unanswered (OpenSSH: 2 MiB), which on a link of tens of milliseconds
    // holds one channel's upload to that much per round trip. Opened at the first large
    // upload; nothing when the server will not have it.
    std::unique_ptr<SftpChannel> second;
    bool secondRefused = false;
    SftpChannel* SecondChannel();
    std::string* lastRefusal = nullptr;  // the session's
    std::uint32_t lastRefusalCode = 0;    // its STATUS code
    // The size the server gave for a file just written, asked with its close; taken by the
    // next FileSize of the same path, and by nothing else.
    std::optional<std::pair<std::string, std::uint64_t>> closedSize;
    // A folder opened together with the question whether it is one (FolderRealPath), for the
    // listing that nearly always follows: ReadDirectory of the same path takes it, and any
    // other request closes it first.
    struct FolderAhead {
        std::string realPath;
        std::string handle;
    };
    std::optional<FolderAhead> folderAhead;
    std::optional<std::string> TakeFolderAhead(const std::string& realPath);

    // A request of this type, its fields to follow (the channel gives it its id).
    sftp::PacketWriter Request(sftp::Type type) { return sftp::PacketWriter(type, 0); }
    std::uint32_t Send(sftp::PacketWriter& request);
    sftp::Reply Ask(sftp::PacketWriter& request) { return channel->Await(Send(request)); }

    // True when reply is of the type expected; false when the server refused (a STATUS), and
    // LastRefusal then reads "what: reason".
    bool Accepted(const sftp::Reply& reply, sftp::Type expected, const std::string& what);
    // True for STATUS OK; false for any other STATUS, as Accepted.
    bool Succeeded(const sftp::Reply& reply, const std::string& what);
    static bool IsEnd(const sftp::Reply& reply);  // STATUS EOF

    // A reply's content; one that does not parse breaks the connection.
    std::string HandleOf(const sftp::Reply& reply);
    // A DATA reply's bytes, within reply.body.
    std::string_view DataOf(const sftp::Reply& reply);
    sftp::Attributes AttributesOf(const sftp::Reply& reply);
    std::vector<sftp::NameEntry> NamesOf(const sftp::Reply& reply);
    sftp::FreeSpace FreeSpaceOf(const sftp::Reply& reply);

    // Raises the refusal just accepted as a failure that leaves the connection usable.
    [[noreturn]] void RaiseRefusal();
};
