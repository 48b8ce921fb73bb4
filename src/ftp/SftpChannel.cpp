#include "ftp/SftpChannel.h"

#include "ftp/InternetException.h"
#include "ftp/SshTransport.h"

namespace {
// What the server may send before it waits for us to read: enough for the reads a file keeps
// in flight on a link of a few tens of milliseconds. The library would grow it only by what
// one read call asks for, which would hold a download to a read call's size per round trip.
constexpr unsigned long kReceiveWindow = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes sent that the queue of requests may still hold before they are let go of.
constexpr std::size_t kOutboundKept = 1024 * 1024;
}  // namespace

SftpChannel::SftpChannel(SshTransport& transport) : m_transport(transport)
{
    LIBSSH2_SESSION* session = m_transport.Session();
    m_pChannel = m_transport.Retry([&] {
        return libssh2_channel_open_ex(session, "session", 7, kReceiveWindow, LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
    });
    if (!m_pChannel) m_transport.Fail();
    if (m_transport.Retry([&] { return libssh2_channel_process_startup(m_pChannel, "subsystem", 9, "sftp", 4); }) != 0)
        m_transport.Fail();
    m_outbound = sftp::PacketWriter::Init(3).Finish();
    FtpClock::time_point deadline = m_transport.NextDeadline();
    while (m_version.version == 0) {
        if (Move())
            deadline = m_transport.NextDeadline();
        else
            m_transport.WaitForSocket(deadline);
    }
}

SftpChannel::~SftpChannel()
{
    if (m_pChannel) libssh2_channel_free(m_pChannel);
}

void SftpChannel::Fail(const std::string& detail)
{
    m_bBroken = true;
    m_transport.Fail(detail);
}

std::uint32_t SftpChannel::Send(std::string packet)
{
    if (m_bBroken) Fail("SFTP channel out of step");
    const std::uint32_t id = m_nNextId++;
    sftp::SetRequestId(packet, id);
    if (m_outbound.empty())
        m_outbound = std::move(packet);
    else
        m_outbound += packet;
    m_awaited.insert(id);
    return id;
}

void SftpChannel::Forget(std::uint32_t id)
{
    if (m_replies.erase(id) == 0 && m_awaited.erase(id) != 0) m_forgotten.insert(id);
}

bool SftpChannel::Offers(const std::string& extension, const std::string& version) const
{
    const auto found = m_version.extensions.find(extension);
    return found != m_version.extensions.end() && found->second == version;
}

bool SftpChannel::AdjustWindow()
{
    const unsigned long window = libssh2_channel_window_read_ex(m_pChannel, nullptr, nullptr);
    if (!m_bAdjusting && window >= kReceiveWindow / 2) return true;
    const int adjusted = libssh2_channel_receive_window_adjust2(m_pChannel, kReceiveWindow - window, 1, nullptr);
    m_bAdjusting = adjusted == LIBSSH2_ERROR_EAGAIN;
    if (adjusted < 0 && !m_bAdjusting) Fail({});
    return !m_bAdjusting;
}

bool SftpChannel::Move()
{
    // The library sends one packet at a time: one the socket did not take whole must be
    // finished by the call that began it before anything else is sent, or the library
    // refuses the other ("Unable to send channel data").
    bool moved = false;
    bool writeUnfinished = false;
    const bool maySend = m_transport.MaySend(this);
    while (maySend && !m_bAdjusting && m_nOutboundSent < m_outbound.size()) {
        const ssize_t sent =
            libssh2_channel_write(m_pChannel, m_outbound.data() + m_nOutboundSent, m_outbound.size() - m_nOutboundSent);
        // 0, or EAGAIN with the server's window shut: its adjustment comes in on the socket.
        if (sent == LIBSSH2_ERROR_EAGAIN || sent == 0) {
            writeUnfinished = sent != 0 && libssh2_channel_window_write_ex(m_pChannel, nullptr) > 0;
            break;
        }
        if (sent < 0) Fail({});
        m_nOutboundSent += static_cast<std::size_t>(sent);
        moved = true;
    }
    // What went out is let go of, also while more waits behind it: on a link where the
    // server's window never lets the queue run dry, the queue would otherwise hold every
    // byte of an upload.
    if (m_nOutboundSent == m_outbound.size()) {
        m_outbound.clear();
        m_nOutboundSent = 0;
    } else if (m_nOutboundSent >= kOutboundKept) {
        m_outbound.erase(0, m_nOutboundSent);
        m_nOutboundSent = 0;
    }
    // An adjustment of the window the socket did not take is finished before the next write.
    if (maySend && !writeUnfinished) AdjustWindow();
    if (maySend) m_transport.NoteHalfSent(this, writeUnfinished || m_bAdjusting);
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t got = libssh2_channel_read(m_pChannel, buffer, sizeof buffer);
        if (got == LIBSSH2_ERROR_EAGAIN) break;
        if (got < 0) Fail({});
        if (got == 0) {
            if (libssh2_channel_eof(m_pChannel)) Fail("the server closed the SFTP channel");
            break;
        }
        m_inbound.append(buffer, static_cast<std::size_t>(got));
        moved = true;
    }
    TakeReplies();
    return moved;
}

void SftpChannel::TakeReplies()
{
    std::string_view rest(m_inbound);
    try {
        while (std::optional<sftp::Reply> reply = sftp::TakeReply(rest)) {
            if (m_version.version == 0) {
                if (reply->type != sftp::Type::Version) throw sftp::Malformed("SFTP reply before VERSION");
                m_version = sftp::ReadVersion(*reply);
                if (m_version.version == 0) throw sftp::Malformed("SFTP version 0");
                continue;
            }
            if (m_forgotten.erase(reply->id) != 0) continue;
            if (m_awaited.erase(reply->id) == 0) throw sftp::Malformed("SFTP reply to no request");
            m_replies.emplace(reply->id, std::move(*reply));
        }
    } catch (const sftp::Malformed& malformed) {
        Fail(malformed.what());
    }
    m_inbound.erase(0, m_inbound.size() - rest.size());
}

void SftpChannel::Flush()
{
    if (m_bBroken) Fail("SFTP channel out of step");
    Move();
}

sftp::Reply SftpChannel::Await(std::uint32_t id)
{
    if (m_bBroken) Fail("SFTP channel out of step");
    FtpClock::time_point deadline = m_transport.NextDeadline();
    for (;;) {
        if (const auto found = m_replies.find(id); found != m_replies.end()) {
            sftp::Reply reply = std::move(found->second);
            m_replies.erase(found);
            return reply;
        }
        if (m_awaited.count(id) == 0) Fail("SFTP request awaited twice");
        try {
            const bool moved = Move();
            if ((m_pAlso && m_pAlso->Move()) || moved)
                deadline = m_transport.NextDeadline();
            else
                m_transport.WaitForSocket(deadline);
        } catch (const CInternetException&) {
            // A wait given up (a stop) leaves the connection to its clean-up: the reply is
            // no longer anyone's.
            Forget(id);
            throw;
        }
    }
}

void SftpChannel::Close()
{
    if (!m_pChannel) return;
    try {
        FtpWaiter::CleanUp cleanUp(m_transport.Waiter());
        m_transport.Retry([&] { return libssh2_channel_close(m_pChannel); });
    } catch (const CInternetException&) {
        // The connection goes next in any case.
    }
    libssh2_channel_free(m_pChannel);
    m_pChannel = nullptr;
}
