#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <utility>
#include <string>
#include <string_view>

#include "ftp/FtpFeatures.h"
#include "ftp/FtpCertificate.h"
#include "ftp/FtpReplyReader.h"
#include "ftp/FtpServerAddress.h"
#include "ftp/FtpSocket.h"
#include "ftp/FtpTimeouts.h"
#include "ftp/FtpWait.h"

// The control connection of one FTP login and the one place where its state changes.
//
// Failures are told apart here, once: a negative reply is handed back to the caller, who
// returns false (the connection stays usable); a transport failure, a timeout or a protocol
// violation marks the connection broken and raises CInternetException with
// IsConnectionUsable() false, and from then on every command raises the same failure. A wait
// given up because the user stopped the run raises CInternetException::Abandoned(); the
// reply it did not wait for is still owed, and the next command reads it first.
//
// Every wait is bounded: a reply must be complete within the idle timeout of its first
// byte, however slowly its bytes come, and a command takes at most kMaxPreliminaryReplies
// 1xx replies before its final one.
//
// Passive mode asks for the next transfer's data connection ahead of it (EPSV, or PASV
// where EPSV is refused), once EPSV or PASV has been answered on this connection, and only
// at a moment the server is between transfers: in the same write as the first command
// after a transfer that a transfer usually follows (the rename after a store, CWD and PWD,
// MKD, MDTM), at the head of the commands that follow a store's closing reply (Commands), or
// as soon as a retrieve's data has ended, which the server does only when its side of it is
// over. Never while a store's data may still be on its way: a server that reads commands
// during a transfer drops the data connection for the new port and ends the store short,
// with no closing reply. Its reply is owed like any other and taken with the command's, or
// before the next command; the connection to the port begins at
// once, so the next transfer finds it made.
//
// TLS, where the server field's scheme asks for it or the server offers it, starts here
// before anything is said of the login, and once on it stays on: the data connections are
// protected too (PBSZ 0, PROT P) and each resumes this connection's TLS session.
class FtpControlChannel {
public:
    // What this server was found to refuse, so each fallback costs one round trip per
    // connection, not one per transfer.
    struct Learned {
        bool epsvRefused = false;
        bool eprtRefused = false;
        bool listOptionRefused = false;
        bool mlsdRefused = false;
        bool mlsdTimesNotUtc = false;
        bool binarySet = false;
        // The server would not delete the clock probe's file.
        bool probeFileKept = false;
        // RNFR answered 500 or 502: this server renames nothing.
        bool renameNotImplemented = false;
        // The greeting names a server that takes a passive data connection only when it
        // takes the transfer, reading whatever already waits there, so a transfer's data
        // connection may speak first: a store's data, or a TLS hello, goes before the
        // server's first reply (FtpTransfer, SayHelloOnData). Others may not: pyftpdlib
        // closes a data connection that has anything to read before its transfer command,
        // and then never answers the transfer.
        bool dataMayLead = false;
        // The greeting names vsftpd, which reads no command during a transfer: one sent once
        // a store has been taken and its data has all gone waits for the closing reply, and
        // is answered after it (SendBehindTransfer).
        bool commandsWaitForTransfer = false;
        // The greeting names pyftpdlib, which loses track of an active-mode data connection
        // it makes while another session makes one (1.5.7 here: it says "421 Active data
        // channel timed out." 30 s later): in active mode it takes one session at a time.
        bool activeDataOfOneSessionOnly = false;
        // How far the clock of this server's LIST times runs ahead of UTC, in seconds, once
        // learned; listingClockUnknowable when the server cannot tell (no usable MDTM).
        std::optional<std::int64_t> listingClockOffset;
        bool listingClockUnknowable = false;
        // The server's clocks, settled once per connection before any listed time is
        // handed out (clocksSettled): probed where the connection may (clocksProbed when a
        // file stored for it was read back), else as a backup learned them before.
        // mdtmClockOffset: how far MDTM runs ahead of UTC, to the quarter hour; clockError:
        // how far the server's clock runs ahead of this machine's beyond that.
        bool clocksSettled = false;
        bool clocksProbed = false;
        std::optional<std::int64_t> mdtmClockOffset;
        std::int64_t clockError = 0;
        bool mdtmRefused = false;  // the server does not take MDTM at all
        // The listings give exact times (MLSD in UTC): only there is a time set after an
        // upload.
        bool listsExactTimes = false;
        // The command that set a file's time on this server, once one did; the ones it
        // refused, by bit (1 << TimeSetting), so each is tried once per connection.
        enum class TimeSetting { None, Mfmt, MdtmWithTime, SiteUtime };
        TimeSetting timeSetting = TimeSetting::None;
        unsigned timeSettingsRefused = 0;
    };

    static constexpr int kMaxPreliminaryReplies = 5;

    // Connects (IPv4 or IPv6, each address in turn), reads the greeting and sets up TLS as
    // server.security asks, judging the certificate by policy. hook is called during every
    // wait of the connection (see FtpWaiter).
    FtpControlChannel(const FtpServerAddress& server, const FtpTimeouts& timeouts, bool passive,
                      FtpWaitHook hook = {}, FtpCertificatePolicy policy = {});
    ~FtpControlChannel();
    FtpControlChannel(const FtpControlChannel&) = delete;
    FtpControlChannel& operator=(const FtpControlChannel&) = delete;

    // USER, then PASS when asked for; with TLS then PBSZ 0 and PROT P. A refusal raises with
    // the server's reply text.
    void Login(const std::string& user, const std::string& password);

    // With TLS on: the handshake on a transfer's data connection, once the server has
    // accepted the transfer command. Raises FtpSocketError when it fails.
    void SecureData(FtpSocket& data);
    // With TLS on, on a server whose data connections may speak first: the data connection's
    // TLS hello, sent before the transfer command, so the server's answer to it comes with
    // the command's first reply and SecureData finds it there. Nothing elsewhere, or when the
    // hello cannot go (SecureData then handshakes whole, and says what fails).
    void SayHelloOnData(FtpSocket& data);
    bool IsTls() const { return m_socket.Tls() != nullptr; }

    // Sends one command and returns its final reply. An argument holding CR, LF or NUL is
    // not sent at all: the answer is then a refusal with code 0.
    FtpReply Command(std::string_view verb, std::string_view argument = {});
    // Sends two commands in one write and returns the final reply of each, in order: a pair
    // the server must take one after the other (RNFR, RNTO) costs one round trip, not two.
    // The second is sent whatever the first's answer; the caller chooses only pairs whose
    // second a server refuses by itself once the first failed. An argument holding CR, LF or
    // NUL sends neither, and both answers are refusals with code 0.
    std::pair<FtpReply, FtpReply> CommandPair(std::string_view verb, std::string_view argument,
                                              std::string_view nextVerb, std::string_view nextArgument);
    // Sends commands in one write and returns the final reply of each, in order, for a
    // sequence whose later commands do not depend on the earlier ones' answers. With
    // askAheadFirst the passive command asked ahead leads them, where one is due, so its port
    // is connected to while the others are answered. An argument holding CR, LF or NUL sends
    // none, and every answer is a refusal with code 0.
    struct Line {
        std::string_view verb;
        std::string_view argument;
    };
    std::vector<FtpReply> Commands(std::span<const Line> commands, bool askAheadFirst);
    // Sends commands behind a store the server has taken and whose data has all gone, on a
    // server whose commands wait for its transfer (Learned::commandsWaitForTransfer), so
    // they are answered with its closing reply rather than a round trip after it; with
    // askAheadFirst the passive command asked ahead leads them, where one is due. The
    // transfer reads its closing reply first, TakeRepliesBehind theirs; a transfer that fails
    // leaves them to the next command, which reads them as owed. False, with nothing sent,
    // elsewhere, or for an argument holding CR, LF or NUL.
    bool SendBehindTransfer(std::span<const Line> commands, bool askAheadFirst);
    std::vector<FtpReply> TakeRepliesBehind();
    // Sends a transfer command and returns its first reply, preliminary or not.
    FtpReply StartTransferCommand(std::string_view verb, std::string_view argument);
    // Sends a transfer command whose data goes before its first reply is read (ReadReply);
    // false, with nothing sent, for an argument holding CR, LF or NUL.
    bool SendTransferCommand(std::string_view verb, std::string_view argument);
    // The next reply (a transfer's closing reply), waiting until cap at the latest.
    FtpReply ReadReply(FtpClock::time_point cap = FtpClock::time_point::max());
    // The next reply, left to be read.
    const FtpReply& PeekReply(FtpClock::time_point cap = FtpClock::time_point::max());
    // While a transfer waits on socket (its data connection, or the listener the server is to
    // connect to): true when the server's next reply comes first, false when socket is ready.
    // Raises FtpSocketError when neither comes by deadline, or the wait is given up: what
    // that means for the connection is the caller's to say.
    bool ReplyComesBefore(const FtpSocket& socket, FtpClock::time_point deadline);
    // Ends an unfinished transfer: ABOR, then the replies it brings (the transfer's own end
    // and the abort's answer; servers give one or two, so a NOOP marks where they stop). The
    // connection is ready afterwards, or broken when the server does not answer within the
    // clean-up bound.
    void AbortTransfer();

    // What the server's FEAT reply offers, asked once per connection, on first use: before
    // the login when a feature decides how to log in, after it otherwise. A server that
    // wants a login first ("530") is asked again on the next use.
    const FtpFeatures& Features();
    bool HasFeature(std::string_view feature) { return Features().Has(feature); }

    static bool IsSendable(std::string_view argument);
    // The answer given for an argument that is not sendable.
    static FtpReply UnsendableArgument();

    // Marks the connection broken and raises text as a CInternetException.
    [[noreturn]] void Fail(const std::string& text);
    // The same for a connection refused for good (a login or a certificate refused, TLS
    // refused where it is required): trying again later would meet the same answer.
    [[noreturn]] void Refuse(const std::string& text);
    // Raises a socket failure as the connection's: an abandoned wait as such, anything else
    // breaking the connection.
    [[noreturn]] void FailOn(const FtpSocketError& error);
    // The same for the server's end of the session (CInternetException::SessionEnded).
    [[noreturn]] void EndedByServer(const std::string& text);

    // EPSV or PASV was answered positively: from now on data connections are asked ahead.
    void NotePassiveAnswered() { ChangeAhead(AheadEvent::PassiveAnswered); }
    // A retrieve's data has ended: the server is done with it, and the next transfer's
    // passive port is asked for now, its reply owed behind the closing reply.
    void AskAheadAtEndOfData();
    // The data connection asked ahead, when there is one still fit for a transfer: begun
    // within the preparedAge timeout of asking, made (waited for until the connect timeout),
    // and neither closed, reset nor written to by the server. Nothing otherwise: the caller
    // negotiates one.
    std::optional<FtpSocket> TakePreparedData();

    // A transfer holds the connection from its command to its closing reply.
    void BeginTransfer();
    void EndTransfer();

    // QUIT and close. Closing twice does nothing.
    void Close();

    bool IsPassive() const { return m_bPassive; }
    // Neither broken, closed nor holding a transfer: a command would be sent now.
    bool IsReady() const { return m_state == State::Ready; }
    const FtpTimeouts& Timeouts() const { return m_timeouts; }
    FtpWaiter& Waiter() { return m_waiter; }
    FtpSocketAddress PeerAddress() const { return m_socket.PeerAddress(); }
    FtpSocketAddress LocalAddress() const { return m_socket.LocalAddress(); }
    Learned& Found() { return m_learned; }
    const Learned& Found() const { return m_learned; }

private:
    enum class State { Ready, Transferring, Broken, Closed };

    void Connect(const FtpServerAddress& server);
    // AUTH TLS as server.security asks (ftps: the handshake alone).
    void NegotiateTls(const FtpServerAddress& server);
    void StartTls();
    // Raises unless the certificate is trusted by the system, pinned or accepted by the user.
    void JudgeCertificate(const FtpServerCertificate& certificate);
    // Raises unless the connection can carry a command (Ready) or a transfer's replies.
    void RequireReady() const;
    void RequireOpen() const;
    void Send(std::string_view verb, std::string_view argument);
    // A command and its first reply; carryAhead lets the passive command asked ahead ride in
    // the same write, where one is due.
    FtpReply SendCommand(std::string_view verb, std::string_view argument, bool carryAhead);
    // Whether a passive command may be asked ahead now, and which one this server takes.
    bool MayAskAhead() const;
    std::string_view PassiveVerb() const;
    // Where a batch of commands asks the passive command ahead: nowhere, at its head (read
    // first), or at its end (the last reply owed).
    enum class AskAheadAt { Nowhere, Head, End };
    std::vector<FtpReply> SendBatch(std::span<const Line> commands, AskAheadAt askAhead);
    // Sends lines (commands of them) in one write, with the passive command asked ahead
    // after them when askAhead and one is due.
    void SendLinesAskingAhead(std::string lines, int commands, bool askAhead);
    // The reply to the passive command asked ahead (the last one owed): a port begins its
    // connection; a refusal ends asking ahead on this connection; a port read too late
    // (preparedAge) is let go of.
    void TakeAheadReply();
    // ABOR and NOOP, and every reply up to the NOOP's: the server lets go of the port asked
    // ahead, and what it said of that port unasked meanwhile is read with them.
    void LetGoOfPortAskedAhead();
    // The same right after the commands it rode with; a failure is left to the next command.
    void TakeAheadReplyAfterCommand();
    void DropAhead() { ChangeAhead(AheadEvent::Dropped); }
    // Sends whole command lines in one write; they are owed that many final replies.
    void SendLines(const std::string& lines, int commands);
    // The final reply to the command sent first among those still answered.
    FtpReply ReadFinalReply();
    // Marks the connection broken by the failure text and closes it.
    void Break(const std::string& text);
    // Reads the replies still owed to commands whose wait was given up.
    void ReadOwedReplies();

    FtpSocket m_socket;
    FtpReplyReader m_reader;
    FtpTimeouts m_timeouts;
    FtpWaiter m_waiter;
    int m_nOwedReplies = 1;  // final replies still to come; the greeting is the first
    int m_nPreliminary = 0;  // 1xx replies since the last command
    std::optional<FtpClock::time_point> m_firstByteAt;  // of the reply being received
    bool m_bPassive;
    std::string m_strHost;     // the name the certificate must carry
    std::string m_strServer;   // "host:port" as the user gave it, for error texts
    FtpCertificatePolicy m_policy;
    State m_state = State::Ready;
    std::string m_strFailure;  // the failure that broke the connection
    bool m_bBrokenByStop = false;  // a stop cut a command short: no failure to show
    bool m_bEndedByServer = false;  // broken by the server's end of the session
    Learned m_learned;
    std::optional<FtpFeatures> m_features;

    // The passive command asked ahead, one state of the connection's:
    //   NotDue    no passive command has been answered on this connection yet;
    //   Due       one may be asked ahead at the next moment that allows it;
    //   Asked     asked: its reply is the last one owed (one asked at the head of commands
    //             is read before theirs, or let go as Dropped);
    //   Prepared  answered with a port, whose connection has begun (socket);
    //   Refused   the server refused or garbled one: never asked ahead again here.
    enum class AheadState { NotDue, Due, Asked, Prepared, Refused };
    enum class AheadEvent {
        PassiveAnswered,  // a transfer's own EPSV or PASV was answered
        Asked,            // the passive command went out with other lines
        Connecting,       // its reply gave a port, and the connection to it began (socket)
        Refused,          // its reply refused or named no port
        Unreachable,      // its port could not even be connected to
        TooLate,          // its reply was read too long after asking to connect to the port
        Taken,            // a transfer took the prepared connection, fit for it or not
        Dropped,          // an abort, a break or a close: what was asked ahead is let go
    };
    // Every change of the state asked ahead happens here, named by its event.
    void ChangeAhead(AheadEvent event, std::optional<FtpSocket> socket = std::nullopt);

    struct Ahead {
        AheadState state = AheadState::NotDue;
        FtpClock::time_point askedAt{};
        std::optional<FtpSocket> socket;  // Prepared: connecting or connected to the port
    };
    Ahead m_ahead;

    // The commands sent behind a transfer whose replies TakeRepliesBehind has not read yet.
    struct Behind {
        int commands = 0;
        bool ahead = false;  // led by the passive command asked ahead
    };
    Behind m_behind;
};
