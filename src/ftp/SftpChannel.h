#pragma once

#include <libssh2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "ftp/SftpPackets.h"

class SshTransport;

// The "sftp" subsystem's channel over one SSH connection, carrying requests and replies.
// Requests go out as soon as they are sent, without waiting for earlier ones to be answered,
// so a caller may have many in flight; replies are kept by request id until awaited. Every
// request and reply passes here, and nowhere else is the channel read or written.
class SftpChannel {
public:
    // Opens the channel, starts the subsystem and agrees version 3 (INIT, VERSION).
    // Raises CInternetException.
    explicit SftpChannel(SshTransport& transport);
    ~SftpChannel();
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;

    // Queues a request, giving it the next id, which it returns; it leaves with the next wait
    // or Flush.
    std::uint32_t Send(std::string packet);
    // Moves what can move now (requests out, replies in) without waiting.
    void Flush();
    // The reply to request id, waiting for it (within the idle timeout while nothing comes).
    // Raises CInternetException: the connection is gone, the channel closed, or a reply did
    // not parse (the channel is then out of step and is not used again).
    sftp::Reply Await(std::uint32_t id);
    // The reply to id is not wanted: it is dropped when it comes.
    void Forget(std::uint32_t id);
    // The server's VERSION reply offered this extension, in this version ("1").
    bool Offers(const std::string& extension, const std::string& version) const;
    // Closes the channel within the clean-up bound.
    void Close();
    // Another channel of the same connection, moved too while this one waits: requests
    // queued on either go out while the other's answers are awaited.
    void MoveAlso(SftpChannel* other) { m_pAlso = other; }

private:
    // True when something moved.
    bool Move();
    // Tops the server's window for replies up; false while the adjustment is still half
    // sent.
    bool AdjustWindow();
    void TakeReplies();
    [[noreturn]] void Fail(const std::string& detail);

    SshTransport& m_transport;
    LIBSSH2_CHANNEL* m_pChannel = nullptr;
    SftpChannel* m_pAlso = nullptr;
    bool m_bBroken = false;
    bool m_bAdjusting = false;  // an adjustment of the window is half sent
    std::uint32_t m_nNextId = 1;
    std::string m_outbound;
    std::size_t m_nOutboundSent = 0;
    std::string m_inbound;
    std::set<std::uint32_t> m_awaited;    // sent, not answered, wanted
    std::set<std::uint32_t> m_forgotten;  // sent, not answered, not wanted
    std::map<std::uint32_t, sftp::Reply> m_replies;
    sftp::ServerVersion m_version;
};
