/*
 * Sends the session's requests and turns replies into values, recorded refusals or a broken
 * connection. Send first drops what was remembered for the next call, then hands the request to
 * the channel. Accepted and Succeeded judge the reply and store a refusal's text and code; only
 * then do the readers parse the body. Except in IsEnd, a body that does not parse ends in
 * transport.Fail, by way of Parsed.
 */
#include "ftp/SftpRequests.h"

#include "ftp/InternetException.h"

namespace {
// Common codes get fixed words, whatever the server wrote. Others show the server's message or,
// when that is empty, the number, as in "SFTP error 7".
std::string ReasonOf(const sftp::Status& status)
{
    switch (status.code) {
    case sftp::kNoSuchFile: return "No such file";
    case sftp::kPermissionDenied: return "Permission denied";
    case sftp::kFailure: return "Failure";
    case sftp::kOpUnsupported: return "Operation unsupported";
    case sftp::kNoSpace: return "No space on filesystem";
    case sftp::kQuotaExceeded: return "Quota exceeded";
    default: return status.message.empty() ? "SFTP error " + std::to_string(status.code) : status.message;
    }
}

// Nothing is returned after Fail, so this relies on Fail to raise.
template <class Parse>
auto Parsed(SshTransport& transport, Parse parse)
{
    try {
        return parse();
    } catch (const sftp::Malformed& malformed) {
        transport.Fail(malformed.what());
    }
}
}  // namespace

std::uint32_t SftpSession::Impl::Send(sftp::PacketWriter& request)
{
    // Both hold only until the next request, which may change what they describe. A caller that
    // wants one has to take it before it sends, as FileSize and ReadDirectory do.
    closedSize.reset();
    TakeFolderAhead({});
    return channel->Send(std::move(request).Finish());
}

std::optional<std::string> SftpSession::Impl::TakeFolderAhead(const std::string& realPath)
{
    std::optional<FolderAhead> ahead = std::move(folderAhead);
    // A moved-from optional still holds a value; without the reset the same handle could be handed
    // out twice.
    folderAhead.reset();
    if (!ahead) return std::nullopt;
    if (ahead->realPath == realPath) return std::move(ahead->handle);
    // Nothing waits for the close: the server answers it before anything asked after it.
    sftp::PacketWriter close(sftp::Type::Close, 0);
    // Sent on the channel directly, because Impl::Send itself calls this method.
    channel->Forget(channel->Send(std::move(close.Bytes(ahead->handle)).Finish()));
    return std::nullopt;
}

bool SftpSession::Impl::Accepted(const sftp::Reply& reply, sftp::Type expected, const std::string& what)
{
    // When a STATUS is expected, its code is not looked at here; that is left to Succeeded. When
    // another type is expected, a STATUS of any code counts as a refusal, as it lacks the content
    // the caller needs.
    if (reply.type == expected) return true;
    if (reply.type != sftp::Type::Status)
        transport.Fail("SFTP reply of type " + std::to_string(static_cast<int>(reply.type)) + " to " + what);
    const sftp::Status status = Parsed(transport, [&] { return sftp::ReadStatus(reply.body); });
    *lastRefusal = what + ": " + ReasonOf(status);
    lastRefusalCode = status.code;
    return false;
}

bool SftpSession::Impl::Succeeded(const sftp::Reply& reply, const std::string& what)
{
    if (!Accepted(reply, sftp::Type::Status, what)) return false;
    const sftp::Status status = Parsed(transport, [&] { return sftp::ReadStatus(reply.body); });
    if (status.code == sftp::kOk) return true;
    *lastRefusal = what + ": " + ReasonOf(status);
    lastRefusalCode = status.code;
    return false;
}

bool SftpSession::Impl::IsEnd(const sftp::Reply& reply)
{
    if (reply.type != sftp::Type::Status) return false;
    try {
        return sftp::ReadStatus(reply.body).code == sftp::kEof;
    } catch (const sftp::Malformed&) {
        return false;  // judged as a refusal, which raises
    }
}

// Copies the handle, so it outlives the reply; the view DataOf returns lasts only as long as
// reply.body.
std::string SftpSession::Impl::HandleOf(const sftp::Reply& reply)
{
    return Parsed(transport, [&] { return std::string(sftp::PacketReader(reply.body).Bytes()); });
}

std::string_view SftpSession::Impl::DataOf(const sftp::Reply& reply)
{
    return Parsed(transport, [&] { return sftp::PacketReader(reply.body).Bytes(); });
}

sftp::Attributes SftpSession::Impl::AttributesOf(const sftp::Reply& reply)
{
    return Parsed(transport, [&] { return sftp::PacketReader(reply.body).Attrs(); });
}

std::vector<sftp::NameEntry> SftpSession::Impl::NamesOf(const sftp::Reply& reply)
{
    return Parsed(transport, [&] { return sftp::ReadNames(reply.body); });
}

sftp::FreeSpace SftpSession::Impl::FreeSpaceOf(const sftp::Reply& reply)
{
    return Parsed(transport, [&] { return sftp::ReadFreeSpace(reply.body); });
}

SftpChannel* SftpSession::Impl::SecondChannel()
{
    // A refusal is remembered, so later calls return null at once instead of asking the server
    // again.
    if (!second && !secondRefused) {
        try {
            second = std::make_unique<SftpChannel>(transport);
            second->MoveAlso(channel.get());
            channel->MoveAlso(second.get());
        } catch (const CInternetException& refused) {
            // A channel the server refuses leaves the connection as it was; a stop does not.
            if (refused.IsAbandoned()) throw;
            secondRefused = true;
        }
    }
    return second.get();
}

// Throws lastRefusal as it stands, so Accepted or Succeeded must have returned false just before.
void SftpSession::Impl::RaiseRefusal() { throw CInternetException(*lastRefusal, true); }
