#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "ftp/FtpReplyReader.h"
#include "ftp/FtpControlChannel.h"
#include "ftp/FtpDataChannel.h"
#include "ftp/FtpSocket.h"

class FtpControlChannel;

// One retrieve, store or listing on its own data connection, from the transfer command to
// the server's closing reply. It holds its control connection for that time. A transfer
// that moves less than kMinProgressBytes in the idle timeout fails, however steadily its
// few bytes come; one given up before its end is aborted (ABOR), so the connection is
// ready for the next command.
//
// A store on a passive data connection without TLS, to a server known to read what waits on
// the data connection once it takes the transfer (FtpControlChannel::Learned), sends its command
// and its first kSentAheadBytes together, before the server's first reply to it; one of no more bytes ends
// its data too, so a small file costs one round trip, not two. The server reads them once it
// takes the store. Its first reply is judged as if it had been waited for: a refusal is the
// command's, and a 425 on a port made ahead sends the command and those bytes once more on a
// port asked for now.
class FtpTransfer {
public:
    static constexpr std::size_t kMinProgressBytes = 1024;
    static constexpr std::size_t kSentAheadBytes = 16384;

    // Sends TYPE I (once per connection), sets up the data connection and sends verb; with
    // restartAt, REST restartAt just before verb, so the transfer begins at that byte.
    // Nothing when the server refuses verb itself, or REST (refusal then holds its reply);
    // raises CInternetException when it refuses the set-up (TYPE, EPSV and PASV, EPRT and
    // PORT) or the connection fails.
    static std::unique_ptr<FtpTransfer> Start(FtpControlChannel& control, std::string_view verb,
                                              std::string_view argument, FtpReply& refusal,
                                              std::uint64_t restartAt = 0, bool* pRestartRefused = nullptr);
    // TYPE I, once per connection (sizes are counted in it).
    static void SetBinary(FtpControlChannel& control);
    ~FtpTransfer();  // abandons an unfinished transfer
    FtpTransfer(const FtpTransfer&) = delete;
    FtpTransfer& operator=(const FtpTransfer&) = delete;

    // Up to count bytes; 0 at the end. Raises CInternetException on failure.
    std::size_t Read(void* buffer, std::size_t count);
    // Sends all count bytes. Raises CInternetException on failure.
    void Write(const void* data, std::size_t count);
    // Closes the data connection and takes the closing reply, which must be positive, and
    // returns it (a listing's may still say that the folder could not be read). A retrieve
    // not read to its end is abandoned instead, and the reply returned is empty.
    FtpReply Finish();
    // Finish, then commands, in the same round trip as the closing reply where the server
    // holds commands until a transfer's end (FtpControlChannel::SendBehindTransfer), else
    // after it as Commands sends them: their replies, in order. A closing reply that fails
    // raises as Finish's, and the commands' replies are read by the next command.
    std::vector<FtpReply> FinishWith(std::span<const FtpControlChannel::Line> commands, bool askAheadFirst);
    // A store whose data went ahead was refused by its first reply.
    bool CommandRefused() const { return m_bCommandRefused; }

private:
    FtpTransfer(FtpControlChannel& control, FtpSocket data, bool receiving);

    // A data connection asked for now (channel) and verb sent for it: the first reply.
    static FtpReply StartOnFreshPort(FtpControlChannel& control, std::string_view verb, std::string_view argument,
                                     std::optional<FtpDataChannel>& channel);
    // The first reply to a store whose data went ahead of it: a preliminary one lets the rest
    // go; a refusal raises as the store's refusal.
    void TakeAcceptance();
    // Ends a store its first reply refused (a positive one, with nothing sent, breaks the
    // connection) and raises the refusal.
    [[noreturn]] void RefuseStore(const FtpReply& reply);
    // The store sent ahead once more, with the bytes that went before its first reply, on a
    // port asked for now.
    void SendAgainOnAFreshPort();
    void SendAll(const char* data, std::size_t count);

    // Gives up before the end: the server's answer to that is taken but not judged.
    void Abandon();
    void Abort();
    // The time by which the transfer must have moved kMinProgressBytes more.
    FtpClock::time_point ProgressDeadline() const;
    void CountProgress(std::size_t bytes);
    // Takes the replies that come before the data: a failure raises, a positive closing
    // reply is left for Finish.
    void TakeRepliesBeforeData();
    FtpReply TakeClosingReply();
    [[noreturn]] void FailData(const FtpSocketError& error);
    // The text of a refusal; over TLS it says when the data connection did not resume the
    // control connection's session, the usual reason for one.
    std::string ServerRefusalText(const FtpReply& reply) const;
    void RequireOpen() const;

    FtpControlChannel& m_control;
    FtpSocket m_data;
    bool m_bReceiving;
    bool m_bTls;
    bool m_bSessionNotResumed = false;  // its TLS handshake was a full one
    bool m_bAtEnd = false;
    bool m_bFinished = false;
    bool m_bClosingReplyWaits = false;  // it came before the end of the data
    bool m_bAcceptanceOwed = false;     // a store's first reply, not read yet
    bool m_bMadeAhead = false;          // on the port asked ahead of it
    bool m_bCommandRefused = false;
    std::span<const FtpControlChannel::Line> m_behind;  // FinishWith's commands
    bool m_bBehindAskAhead = false;
    bool m_bSentBehind = false;
    std::string m_strStored;            // the path a store sent ahead names
    std::string m_sentAhead;            // the bytes sent before its first reply
    FtpClock::time_point m_windowStart;
    std::size_t m_nWindowBytes = 0;  // moved since m_windowStart
};
