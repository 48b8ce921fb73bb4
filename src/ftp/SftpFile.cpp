#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "ftp/InternetException.h"
#include "ftp/SftpReadPlan.h"
#include "ftp/SftpRequests.h"
#include "ftp/SftpSession.h"

using sftp::Type;

namespace {
// Bytes per READ or WRITE, and how many of them are in flight at once: 4 MiB unanswered,
// which keeps a link of a few tens of milliseconds full at the speeds the ciphers reach.
constexpr std::uint32_t kRequestBytes = 64 * 1024;
constexpr std::size_t kRequestsInFlight = 64;
constexpr const char* kFreeSpace = "statvfs@openssh.com";
// Written past this much, a file's writes take turns between the session's two channels.
constexpr std::uint64_t kSecondChannelAfter = 8 * 1024 * 1024;
}  // namespace

struct SftpFile::Reads {
    Reads(std::uint64_t offset, std::optional<std::uint64_t> size)
        : plan(offset, size, kRequestBytes, kRequestsInFlight)
    {
    }
    SftpReadPlan plan;
    sftp::Reply current;  // the DATA being handed out
    std::string_view rest;
};

struct SftpFile::Writes {
    struct Sent {
        SftpChannel* channel;
        std::uint32_t id;
    };
    std::deque<Sent> sent;  // unanswered, oldest first
    std::uint64_t offset = 0;
    std::uint64_t written = 0;  // by this file's Write calls
    std::optional<sftp::WriteRequest> filling;
    SftpChannel* fillingFor = nullptr;
    // The file open on the session's second channel too, once it is large.
    bool secondTried = false;
    std::string secondHandle;
    bool nextOnSecond = false;
};

SftpFile::SftpFile(SftpSession& session, std::string path, std::string handle, bool writing, std::uint64_t offset,
                   std::optional<std::uint64_t> size)
    : m_session(session), m_strPath(std::move(path)), m_strHandle(std::move(handle))
{
    if (writing) {
        m_pWrites = std::make_unique<Writes>();
        m_pWrites->offset = offset;
    } else {
        m_pReads = std::make_unique<Reads>(offset, size);
    }
}

SftpFile::~SftpFile()
{
    try {
        LetGo();
    } catch (const CInternetException&) {
        // The connection is gone; so is the handle.
    }
}

void SftpFile::LetGo()
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    if (m_strHandle.empty() || !impl.channel) return;
    if (m_pReads)
        for (const std::uint32_t id : m_pReads->plan.TakeInFlight()) impl.channel->Forget(id);
    if (m_pWrites) {
        for (const Writes::Sent& sent : m_pWrites->sent) sent.channel->Forget(sent.id);
        m_pWrites->sent.clear();
        if (!m_pWrites->secondHandle.empty()) {
            sftp::PacketWriter close = impl.Request(Type::Close);
            impl.second->Forget(impl.second->Send(std::move(close.Bytes(m_pWrites->secondHandle)).Finish()));
            m_pWrites->secondHandle.clear();
        }
    }
    const std::string handle = std::move(m_strHandle);
    m_strHandle.clear();
    // The server answers the close before anything asked after it: nothing need wait for it.
    impl.channel->Forget(impl.Send(impl.Request(Type::Close).Bytes(handle)));
    impl.channel->Flush();
}

void SftpFile::RaiseWriteRefused(std::uint64_t unwritten)
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    const std::string refusal = m_session.LastRefusal();
    const std::uint32_t code = impl.lastRefusalCode;
    LetGo();
    // OpenSSH answers a full disk with a bare "Failure", as it does many other faults: the
    // free space it tells shows whether the rest could have fitted. A server that tells
    // nothing is not judged.
    bool noRoom = code == sftp::kNoSpace || code == sftp::kQuotaExceeded;
    if (!noRoom && code == sftp::kFailure && impl.channel->Offers(kFreeSpace, "2")) {
        const sftp::Reply reply = impl.Ask(impl.Request(Type::Extended).Bytes(kFreeSpace).Bytes(m_strPath));
        if (impl.Accepted(reply, Type::ExtendedReply, m_strPath)) {
            const sftp::FreeSpace space = impl.FreeSpaceOf(reply);
            noRoom = space.availableBlocks * space.blockSize < unwritten;
        }
    }
    m_session.m_strLastRefusal = refusal;
    if (noRoom) throw CInternetException::OutOfSpace(refusal);
    throw CInternetException(refusal, true);
}

std::size_t SftpFile::Read(void* buffer, std::size_t count)
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    Reads& reads = *m_pReads;
    SftpReadPlan& plan = reads.plan;
    while (reads.rest.empty() && !plan.Ended()) {
        while (std::optional<SftpReadPlan::Part> due = plan.Due()) {
            due->id = impl.Send(impl.Request(Type::Read).Bytes(m_strHandle).U64(due->offset).U32(due->length));
            plan.Asked(*due);
        }
        const std::optional<SftpReadPlan::Part> oldest = plan.TakeOldest();
        if (!oldest) break;
        reads.current = impl.channel->Await(oldest->id);
        const bool endOfFile = SftpSession::Impl::IsEnd(reads.current);
        if (!endOfFile && !impl.Accepted(reads.current, Type::Data, m_strPath)) {
            LetGo();
            impl.RaiseRefusal();
        }
        reads.rest = endOfFile ? std::string_view() : impl.DataOf(reads.current);
        if (!plan.Answered(*oldest, reads.rest.size(), endOfFile))
            impl.transport.Fail("SFTP read answered with more than asked");
    }
    if (reads.rest.empty()) {
        for (const std::uint32_t id : plan.TakeInFlight()) impl.channel->Forget(id);
        return 0;
    }
    const std::size_t given = std::min(count, reads.rest.size());
    std::memcpy(buffer, reads.rest.data(), given);
    reads.rest.remove_prefix(given);
    return given;
}

void SftpFile::OpenOnSecondChannel()
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    Writes& writes = *m_pWrites;
    writes.secondTried = true;
    SftpChannel* second = impl.SecondChannel();
    if (!second) return;
    sftp::PacketWriter open = impl.Request(Type::Open);
    open.Bytes(m_strPath).U32(sftp::kWrite).Attrs({});
    const sftp::Reply opened = second->Await(second->Send(std::move(open).Finish()));
    // Not to be had there: the file goes on over the first channel alone.
    if (opened.type == Type::Handle) writes.secondHandle = impl.HandleOf(opened);
}

void SftpFile::Send(Writes& writes)
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    writes.sent.push_back({writes.fillingFor, writes.fillingFor->Send(std::move(*writes.filling).Seal())});
    writes.filling.reset();
    writes.fillingFor->Flush();
    const std::size_t inFlight = writes.secondHandle.empty() ? kRequestsInFlight : 2 * kRequestsInFlight;
    while (writes.sent.size() > inFlight) {
        const Writes::Sent oldest = writes.sent.front();
        writes.sent.pop_front();
        if (!impl.Succeeded(oldest.channel->Await(oldest.id), m_strPath))
            RaiseWriteRefused(kRequestBytes * (writes.sent.size() + 1));
    }
}

void SftpFile::Write(const void* buffer, std::size_t count)
{
    SftpSession::Impl& impl = *m_session.m_pImpl;
    Writes& writes = *m_pWrites;
    const char* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        if (!writes.filling) {
            if (!writes.secondTried && writes.written >= kSecondChannelAfter) OpenOnSecondChannel();
            const bool second = !writes.secondHandle.empty() && writes.nextOnSecond;
            writes.nextOnSecond = !writes.nextOnSecond;
            writes.fillingFor = second ? impl.second.get() : impl.channel.get();
            writes.filling.emplace(second ? writes.secondHandle : m_strHandle, writes.offset);
        }
        const std::size_t taken = std::min<std::size_t>(count, kRequestBytes - writes.filling->DataSize());
        writes.filling->Append(bytes, taken);
        bytes += taken;
        count -= taken;
        writes.offset += taken;
        writes.written += taken;
        if (writes.filling->DataSize() == kRequestBytes) Send(writes);
    }
}

void SftpFile::Close()
{
    if (m_strHandle.empty()) return;
    SftpSession::Impl& impl = *m_session.m_pImpl;
    if (m_pReads) return LetGo();
    Writes& writes = *m_pWrites;
    if (writes.filling && writes.filling->DataSize() > 0) Send(writes);
    writes.filling.reset();
    // The two channels are two servers' worth of order: what the second carries is whole
    // and closed before the first is asked the size.
    if (!writes.secondHandle.empty()) {
        while (!writes.sent.empty()) {
            const Writes::Sent oldest = writes.sent.front();
            writes.sent.pop_front();
            if (!impl.Succeeded(oldest.channel->Await(oldest.id), m_strPath))
                RaiseWriteRefused(kRequestBytes * (writes.sent.size() + 1));
        }
        sftp::PacketWriter close = impl.Request(Type::Close);
        const std::string secondHandle = std::move(writes.secondHandle);
        writes.secondHandle.clear();
        if (!impl.Succeeded(impl.second->Await(impl.second->Send(std::move(close.Bytes(secondHandle)).Finish())), m_strPath)) {
            LetGo();
            impl.RaiseRefusal();
        }
    }
    // The size is asked with the close, so the check of what the server holds after an
    // upload costs no round trip of its own.
    const std::uint32_t stat = impl.Send(impl.Request(Type::Fstat).Bytes(m_strHandle));
    const std::uint32_t close = impl.Send(impl.Request(Type::Close).Bytes(m_strHandle));
    const std::string handle = std::move(m_strHandle);
    m_strHandle.clear();
    // The first refusal is the reason the file is short; what comes after it is not wanted.
    for (std::size_t i = 0; i < writes.sent.size(); ++i) {
        if (impl.Succeeded(writes.sent[i].channel->Await(writes.sent[i].id), m_strPath)) continue;
        for (std::size_t rest = i + 1; rest < writes.sent.size(); ++rest)
            writes.sent[rest].channel->Forget(writes.sent[rest].id);
        impl.channel->Forget(stat);
        impl.channel->Forget(close);
        const std::uint64_t unwritten = kRequestBytes * (writes.sent.size() - i);
        writes.sent.clear();
        RaiseWriteRefused(unwritten);
    }
    writes.sent.clear();
    const sftp::Reply attributes = impl.channel->Await(stat);
    const sftp::Reply closed = impl.channel->Await(close);
    if (!impl.Succeeded(closed, m_strPath)) impl.RaiseRefusal();
    if (attributes.type == Type::Attrs)
        if (const std::optional<std::uint64_t> size = impl.AttributesOf(attributes).size)
            impl.closedSize.emplace(m_strPath, *size);
}
