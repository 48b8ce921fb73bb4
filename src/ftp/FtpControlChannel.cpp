#include "ftp/FtpControlChannel.h"
#include "ftp/FtpTexts.h"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "ftp/FtpDataChannel.h"
#include "ftp/InternetException.h"
#include "ftp/TlsSession.h"

namespace {
// vsftpd, ProFTPD and Pure-FTPd, by the names their greetings carry out of the box; a server
// whose greeting was changed is waited for, as any other.
bool NamesServerTakingDataAhead(std::string_view greeting)
{
    static constexpr std::string_view kNames[] = {"(vsFTPd ", "ProFTPD", "Pure-FTPd"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [greeting](std::string_view name) { return greeting.find(name) != std::string_view::npos; });
}

bool NamesVsftpd(std::string_view greeting)
{
    return greeting.find("(vsFTPd ") != std::string_view::npos;
}
}  // namespace

FtpControlChannel::FtpControlChannel(const FtpServerAddress& server, const FtpTimeouts& timeouts,
                                     bool passive, FtpWaitHook hook, FtpCertificatePolicy policy)
    : m_timeouts(timeouts),
      m_waiter(std::move(hook), timeouts.cleanup),
      m_bPassive(passive),
      m_strHost(server.host),
      m_strServer(server.Text()),
      m_policy(std::move(policy))
{
    m_waiter.NoteEarlierStop();
    Connect(server);
    if (server.security == FtpSecurity::Implicit)
        StartTls();
    FtpReply greeting = ReadReply();
    while (greeting.IsPreliminary())  // "120 ready in n minutes"
        greeting = ReadReply();
    if (!greeting.IsPositive())
        Fail(greeting.text);
    m_learned.dataMayLead = NamesServerTakingDataAhead(greeting.text);
    m_learned.commandsWaitForTransfer = NamesVsftpd(greeting.text);
    m_learned.activeDataOfOneSessionOnly = greeting.text.find("pyftpdlib") != std::string::npos;
    NegotiateTls(server);
}

FtpControlChannel::~FtpControlChannel() = default;

void FtpControlChannel::Connect(const FtpServerAddress& server)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(),
                                   &hints, &found);
    if (status != 0)
        Fail(ftp_text::NameNotResolved(status, m_strServer));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);

    std::string lastError;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        FtpSocketAddress address;
        std::copy_n(reinterpret_cast<const char*>(entry->ai_addr), entry->ai_addrlen,
                    reinterpret_cast<char*>(&address.storage));
        address.length = entry->ai_addrlen;
        try {
            m_socket = FtpSocket::Connect(address, FtpClock::now() + m_timeouts.connect, m_waiter);
            return;
        } catch (const FtpSocketError& error) {
            if (error.Abandoned())
                FailOn(error);
            lastError = error.what();
        }
    }
    Fail(lastError.empty() ? ftp_text::NoAddress(m_strServer) : lastError);
}

void FtpControlChannel::NegotiateTls(const FtpServerAddress& server)
{
    if (server.security == FtpSecurity::Plain || server.security == FtpSecurity::Implicit)
        return;
    const FtpReply reply = Command("AUTH", "TLS");
    if (reply.code == 234) {
        StartTls();
        return;
    }
    // A server that does not know the command speaks plain FTP only; with no scheme asking
    // for TLS, the login goes on as it always has.
    if (server.security == FtpSecurity::Offered && reply.code >= 500 && reply.code < 600)
        return;
    Refuse("サーバーが TLS での接続を受け付けません: " + reply.text);
}

void FtpControlChannel::StartTls()
{
    // Anything the server sent after its 234 came in clear and was never protected.
    if (!m_reader.HoldsNothing())
        Refuse("サーバーが TLS の開始前に余分な応答を送りました (" + m_strServer + ")");
    try {
        m_socket.StartTls(m_strHost, nullptr, FtpClock::now() + m_timeouts.idle, m_waiter);
    } catch (const FtpSocketError& error) {
        // Half a handshake cannot go on, stop or not.
        m_bBrokenByStop = error.Abandoned();
        Fail(error.what());
    }
    JudgeCertificate(m_socket.Tls()->PeerCertificate());
}

void FtpControlChannel::JudgeCertificate(const FtpServerCertificate& certificate)
{
    const std::string where = " (" + m_strServer + ")";
    if (certificate.expired)
        Refuse("サーバーの証明書は有効期限が切れています (" + certificate.validUntil + " まで)" + where);
    if (certificate.notYetValid)
        Refuse("サーバーの証明書はまだ有効になっていません (" + certificate.validFrom + " から)" +
             where);
    if (certificate.TrustedBySystem())
        return;
    if (!m_policy.pinnedFingerprint.empty()) {
        if (certificate.fingerprint == m_policy.pinnedFingerprint)
            return;
        Refuse("サーバーの証明書が、信頼した証明書と違います。接続を中止しました" + where +
             "\n\n信頼した証明書の SHA-256 フィンガープリント:\n" + m_policy.pinnedFingerprint +
             "\n\nサーバーが示した証明書の SHA-256 フィンガープリント:\n" + certificate.fingerprint +
             "\n\n新しい証明書を確かめて信頼するには、サーバー名の欄を書き換えてから実行してください。");
    }
    if (!m_policy.askTrust)
        Refuse(certificate.UntrustedText() + "\n\n接続を中止しました" + where);
    if (!m_policy.askTrust(certificate))
        Fail("");  // the user said no: the run stops without a further box
}

void FtpControlChannel::SayHelloOnData(FtpSocket& data)
{
    if (!IsTls() || !m_learned.dataMayLead || data.Tls() != nullptr)
        return;
    try {
        data.StartTls(m_strHost, &m_socket, FtpClock::now() + m_timeouts.idle, m_waiter, true);
    } catch (const FtpSocketError& error) {
        if (error.Abandoned())
            FailOn(error);
    }
}

void FtpControlChannel::SecureData(FtpSocket& data)
{
    if (!IsTls())
        return;
    if (data.Tls() != nullptr)
        data.CompleteTls(FtpClock::now() + m_timeouts.idle, m_waiter);
    else
        data.StartTls(m_strHost, &m_socket, FtpClock::now() + m_timeouts.idle, m_waiter);
    // A resumed session carries the certificate already judged; a full handshake must show
    // that same one.
    if (data.Tls()->PeerCertificate().fingerprint != m_socket.Tls()->PeerCertificate().fingerprint)
        throw FtpSocketError("データ接続のサーバー証明書が制御接続のものと違います (" + data.Endpoint() + ")", FtpSocketError::Kind::Failed);
}

void FtpControlChannel::Login(const std::string& user, const std::string& password)
{
    if (!IsSendable(user) || !IsSendable(password))
        Refuse(ftp_text::LoginHoldsLineBreak(m_strServer));
    FtpReply reply = Command("USER", user);
    if (reply.code == 331)
        reply = Command("PASS", password);
    // A busy server (421) may let the login in later; a refused one (530) will not.
    if (reply.code >= 500)
        Refuse(reply.text);
    if (reply.code != 230 && reply.code != 202)
        Fail(reply.text);
    if (IsTls()) {
        for (const auto& [verb, argument] : {std::pair{"PBSZ", "0"}, std::pair{"PROT", "P"}}) {
            const FtpReply protection = Command(verb, argument);
            if (!protection.IsPositive())
                Refuse("サーバーがデータ接続の暗号化を受け付けません: " + protection.text);
        }
    }
}

const FtpFeatures& FtpControlChannel::Features()
{
    if (!m_features) {
        const FtpReply reply = Command("FEAT");
        if (reply.code == 530) {
            static const FtpFeatures kNoneYet;
            return kNoneYet;
        }
        m_features = FtpFeatures::FromReply(reply);
    }
    return *m_features;
}

bool FtpControlChannel::IsSendable(std::string_view argument)
{
    return argument.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

FtpReply FtpControlChannel::UnsendableArgument()
{
    return FtpReply{0, ftp_text::kUnsendableName};
}

namespace {
// One command as it goes on the wire.
std::string CommandLine(std::string_view verb, std::string_view argument)
{
    std::string line(verb);
    if (!argument.empty()) {
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    return line;
}

// The commands a passive command asked ahead may ride with: they neither move data nor set
// a data connection up, and a transfer usually follows them (a DELE or RMD rather ends one
// that failed or was stopped, or removes what a walk no longer has).
bool CarriesAhead(std::string_view verb)
{
    static constexpr std::string_view kCarriers[] = {"CWD", "PWD", "MKD", "RNTO", "MDTM"};
    return std::find(std::begin(kCarriers), std::end(kCarriers), verb) != std::end(kCarriers);
}
}  // namespace

FtpReply FtpControlChannel::Command(std::string_view verb, std::string_view argument)
{
    FtpReply reply = SendCommand(verb, argument, CarriesAhead(verb));
    if (reply.IsPreliminary())
        reply = ReadFinalReply();
    TakeAheadReplyAfterCommand();
    return reply;
}

std::pair<FtpReply, FtpReply> FtpControlChannel::CommandPair(std::string_view verb, std::string_view argument,
                                                             std::string_view nextVerb,
                                                             std::string_view nextArgument)
{
    const Line lines[] = {{verb, argument}, {nextVerb, nextArgument}};
    std::vector<FtpReply> replies = SendBatch(lines, CarriesAhead(nextVerb) ? AskAheadAt::End : AskAheadAt::Nowhere);
    return {std::move(replies[0]), std::move(replies[1])};
}

std::vector<FtpReply> FtpControlChannel::Commands(std::span<const Line> commands, bool askAheadFirst)
{
    return SendBatch(commands, askAheadFirst ? AskAheadAt::Head : AskAheadAt::Nowhere);
}

std::vector<FtpReply> FtpControlChannel::SendBatch(std::span<const Line> commands, AskAheadAt askAhead)
{
    RequireReady();
    std::string lines;
    for (const Line& command : commands) {
        if (!IsSendable(command.argument))
            return std::vector<FtpReply>(commands.size(), UnsendableArgument());
        lines += CommandLine(command.verb, command.argument);
    }
    ReadOwedReplies();
    const int count = static_cast<int>(commands.size());
    if (askAhead == AskAheadAt::Head && MayAskAhead()) {
        SendLines(CommandLine(PassiveVerb(), {}) + lines, count + 1);
        ChangeAhead(AheadEvent::Asked);
        try {
            TakeAheadReply();
        } catch (const CInternetException&) {
            // Its reply is no longer the last one owed: from now on it is read like any other.
            DropAhead();
            throw;
        }
    } else {
        SendLinesAskingAhead(std::move(lines), count, askAhead == AskAheadAt::End);
    }
    std::vector<FtpReply> replies;
    replies.reserve(commands.size());
    for (int i = 0; i < count; ++i)
        replies.push_back(ReadFinalReply());
    TakeAheadReplyAfterCommand();
    return replies;
}

bool FtpControlChannel::SendBehindTransfer(std::span<const Line> commands, bool askAheadFirst)
{
    RequireOpen();
    if (m_state != State::Transferring || !m_learned.commandsWaitForTransfer || m_behind.commands > 0)
        return false;
    std::string lines;
    for (const Line& command : commands) {
        if (!IsSendable(command.argument))
            return false;
        lines += CommandLine(command.verb, command.argument);
    }
    const int count = static_cast<int>(commands.size());
    const bool ahead = askAheadFirst && MayAskAhead();
    SendLines(ahead ? CommandLine(PassiveVerb(), {}) + lines : lines, count + (ahead ? 1 : 0));
    if (ahead)
        ChangeAhead(AheadEvent::Asked);
    m_behind = {count, ahead};
    return true;
}

std::vector<FtpReply> FtpControlChannel::TakeRepliesBehind()
{
    RequireReady();
    const Behind behind = std::exchange(m_behind, {});
    if (behind.ahead) {
        try {
            TakeAheadReply();
        } catch (const CInternetException&) {
            DropAhead();
            throw;
        }
    }
    std::vector<FtpReply> replies;
    replies.reserve(static_cast<std::size_t>(behind.commands));
    for (int i = 0; i < behind.commands; ++i)
        replies.push_back(ReadFinalReply());
    return replies;
}

FtpReply FtpControlChannel::ReadFinalReply()
{
    FtpReply reply = ReadReply();
    while (reply.IsPreliminary())
        reply = ReadReply();
    return reply;
}

FtpReply FtpControlChannel::StartTransferCommand(std::string_view verb,
                                                 std::string_view argument)
{
    return SendCommand(verb, argument, false);
}

bool FtpControlChannel::SendTransferCommand(std::string_view verb, std::string_view argument)
{
    RequireReady();
    if (!IsSendable(argument))
        return false;
    ReadOwedReplies();
    Send(verb, argument);
    return true;
}

FtpReply FtpControlChannel::SendCommand(std::string_view verb, std::string_view argument, bool carryAhead)
{
    RequireReady();
    if (!IsSendable(argument))
        return UnsendableArgument();
    ReadOwedReplies();
    SendLinesAskingAhead(CommandLine(verb, argument), 1, carryAhead);
    return ReadReply();
}

void FtpControlChannel::ReadOwedReplies()
{
    // Commands sent behind a transfer that failed are answered all the same: read as owed,
    // the passive command among them too.
    if (std::exchange(m_behind, {}).ahead)
        DropAhead();
    const bool aheadOwed = m_ahead.state == AheadState::Asked;
    while (m_nOwedReplies > (aheadOwed ? 1 : 0))
        ReadReply();
    if (aheadOwed)
        TakeAheadReply();
}

bool FtpControlChannel::MayAskAhead() const
{
    // A stopped run only cleans up: no transfer follows.
    return m_bPassive && m_ahead.state == AheadState::Due && !m_waiter.StopSeen() &&
           (m_state == State::Ready || m_state == State::Transferring);
}

std::string_view FtpControlChannel::PassiveVerb() const
{
    return m_learned.epsvRefused ? "PASV" : "EPSV";
}

void FtpControlChannel::SendLinesAskingAhead(std::string lines, int commands, bool askAhead)
{
    if (!askAhead || !MayAskAhead()) {
        SendLines(lines, commands);
        return;
    }
    SendLines(lines + CommandLine(PassiveVerb(), {}), commands + 1);
    ChangeAhead(AheadEvent::Asked);
}

void FtpControlChannel::AskAheadAtEndOfData()
{
    SendLinesAskingAhead({}, 0, true);
}

void FtpControlChannel::TakeAheadReply()
{
    const FtpReply reply = ReadFinalReply();
    if (FtpClock::now() - m_ahead.askedAt > m_timeouts.preparedAge) {
        ChangeAhead(AheadEvent::TooLate);
        LetGoOfPortAskedAhead();
        return;
    }
    const std::optional<int> port =
        reply.IsPositive() ? FtpDataChannel::PassivePort(PassiveVerb(), reply.text)
                           : std::nullopt;
    if (!port) {
        // The transfer negotiates as before, and says what is wrong if anything is.
        ChangeAhead(AheadEvent::Refused);
        return;
    }
    FtpSocketAddress address = PeerAddress();
    address.SetPort(*port);
    try {
        ChangeAhead(AheadEvent::Connecting, FtpSocket::StartConnect(address));
    } catch (const FtpSocketError&) {
        // Nothing made ahead: the transfer connects afresh and reports what stands in its way.
        ChangeAhead(AheadEvent::Unreachable);
    }
}

void FtpControlChannel::LetGoOfPortAskedAhead()
{
    // A port nobody connected to may be another's by now, and a server may have spoken of it
    // unasked: pyftpdlib says "421 Passive data channel timed out." 30 s after giving it, and
    // goes on. Read as the next command's reply, that would break the connection.
    SendLines(CommandLine("ABOR", {}) + CommandLine("NOOP", {}), 2);
    std::string lastWords;  // a 421 read here, the failure if the server closes after it
    try {
        for (;;) {
            if (PeekReply().code == 421) {
                lastWords = m_reader.TakeReply().text;
                m_firstByteAt.reset();
                continue;
            }
            if (ReadReply().code == 200)
                break;
        }
    } catch (const CInternetException& failure) {
        if (failure.IsAbandoned() || lastWords.empty())
            throw;
        Fail(lastWords);
    }
    m_nOwedReplies = 0;
}

void FtpControlChannel::TakeAheadReplyAfterCommand()
{
    if (m_ahead.state != AheadState::Asked || m_nOwedReplies != 1)
        return;
    try {
        TakeAheadReply();
    } catch (const CInternetException&) {
        // The command itself was answered. A stop leaves the reply owed to the next command;
        // a broken connection fails that command with its own text.
    }
}

std::optional<FtpSocket> FtpControlChannel::TakePreparedData()
{
    RequireReady();
    ReadOwedReplies();
    if (m_ahead.state != AheadState::Prepared)
        return std::nullopt;
    FtpSocket socket = std::move(*m_ahead.socket);
    ChangeAhead(AheadEvent::Taken);
    try {
        socket.FinishConnect(FtpClock::now() + m_timeouts.connect, m_waiter);
    } catch (const FtpSocketError& error) {
        if (error.Abandoned())
            FailOn(error);
        return std::nullopt;  // asked afresh; a port that cannot be reached fails there
    }
    if (!socket.IsQuiet())
        return std::nullopt;
    return socket;
}

void FtpControlChannel::ChangeAhead(AheadEvent event, std::optional<FtpSocket> socket)
{
    const AheadState from = m_ahead.state;
    AheadState to = from;
    switch (event) {
        case AheadEvent::PassiveAnswered:
            if (from == AheadState::NotDue) to = AheadState::Due;
            break;
        case AheadEvent::Asked:
            to = AheadState::Asked;
            m_ahead.askedAt = FtpClock::now();
            break;
        case AheadEvent::Connecting: to = AheadState::Prepared; break;
        case AheadEvent::Refused: to = AheadState::Refused; break;
        case AheadEvent::Unreachable:
        case AheadEvent::TooLate:
        case AheadEvent::Taken: to = AheadState::Due; break;
        case AheadEvent::Dropped:
            // A reply still owed is read like any other from now on.
            if (from == AheadState::Asked || from == AheadState::Prepared) to = AheadState::Due;
            break;
    }
    m_ahead.state = to;
    m_ahead.socket = to == AheadState::Prepared ? std::move(socket) : std::nullopt;
}

void FtpControlChannel::Send(std::string_view verb, std::string_view argument)
{
    SendLines(CommandLine(verb, argument), 1);
}

void FtpControlChannel::SendLines(const std::string& lines, int commands)
{
    try {
        m_socket.SendAll(lines.data(), lines.size(), FtpClock::now() + m_timeouts.idle, m_waiter);
    } catch (const FtpSocketError& error) {
        // Part of a line may have gone: the connection cannot be trusted, stop or not.
        m_bBrokenByStop = error.Abandoned();
        Fail(error.what());
    } catch (...) {
        // So it is when a failure the wait hook let through (the window's own) cuts the line
        // short; that failure goes on as itself. Nothing more may follow the partial line:
        // the server would read it and the next command as one.
        Break(ftp_text::CommandCutShort(m_strServer));
        throw;
    }
    m_nOwedReplies += commands;
    m_nPreliminary = 0;
}

FtpReply FtpControlChannel::ReadReply(FtpClock::time_point cap)
{
    PeekReply(cap);
    FtpReply reply = m_reader.TakeReply();
    if (m_reader.HasReply() || m_reader.HasPartialReply())
        m_firstByteAt = FtpClock::now();
    else
        m_firstByteAt.reset();
    // The server's last words before it closes the connection (421; vsftpd's "500 OOPS"
    // when, say, it has no passive port left): they are the failure, whichever command's
    // reply they stand in, and no later socket error replaces them.
    if (reply.code == 421 || reply.text.starts_with("500 OOPS"))
        EndedByServer(reply.text);
    if (!reply.IsPreliminary()) {
        if (m_nOwedReplies > 0)
            --m_nOwedReplies;
    } else if (++m_nPreliminary > kMaxPreliminaryReplies) {
        Fail(ftp_text::TooManyPreliminaryReplies(m_strServer));
    }
    return reply;
}

const FtpReply& FtpControlChannel::PeekReply(FtpClock::time_point cap)
{
    RequireOpen();
    const FtpClock::time_point waitStart = FtpClock::now();
    std::array<char, 4096> buffer;
    while (!m_reader.HasReply()) {
        const FtpClock::time_point deadline =
            std::min(cap, m_firstByteAt.value_or(waitStart) + m_timeouts.idle);
        std::size_t received = 0;
        try {
            received = m_socket.Receive(buffer.data(), buffer.size(), deadline, m_waiter);
        } catch (const FtpSocketError& error) {
            if (error.Abandoned())
                m_firstByteAt.reset();  // the owed reply gets a wait of its own
            if (error.Dropped())
                EndedByServer(error.what());
            FailOn(error);
        }
        if (received == 0)
            EndedByServer(ftp_text::ClosedByServer(m_strServer));
        if (!m_firstByteAt)
            m_firstByteAt = FtpClock::now();
        try {
            m_reader.Append(std::string_view(buffer.data(), received));
        } catch (const FtpProtocolError& error) {
            Fail(std::string(error.what()) + " (" + m_strServer + ")");
        }
    }
    return m_reader.NextReply();
}

bool FtpControlChannel::ReplyComesBefore(const FtpSocket& socket, FtpClock::time_point deadline)
{
    RequireOpen();
    if (m_reader.HasReply())
        return true;
    return !socket.WaitReadableBefore(m_socket, deadline, m_waiter);
}

void FtpControlChannel::AbortTransfer()
{
    RequireOpen();
    const FtpWaiter::CleanUp cleanUp(m_waiter);
    const FtpClock::time_point deadline = FtpClock::now() + m_timeouts.cleanup;
    // The replies read up to the NOOP's take one asked ahead too, and after an abort the
    // server may have let go of the port.
    DropAhead();
    try {
        Send("ABOR", {});
        FtpReply first = ReadReply(deadline);
        while (first.IsPreliminary())
            first = ReadReply(deadline);
        Send("NOOP", {});
        while (ReadReply(deadline).code != 200) {
        }
    } catch (const CInternetException& failure) {
        // Half-way through the abort nobody knows which reply comes next.
        if (m_state != State::Broken) {
            m_bBrokenByStop = failure.IsAbandoned();
            Fail(failure.IsAbandoned() ? std::string() : ftp_text::AbortNotAnswered(m_strServer));
        }
        throw;
    }
    m_nOwedReplies = 0;
    EndTransfer();
}

void FtpControlChannel::Break(const std::string& text)
{
    DropAhead();
    m_state = State::Broken;
    m_strFailure = text;
    m_socket.Close();
}

void FtpControlChannel::Fail(const std::string& text)
{
    Break(text);
    if (m_bBrokenByStop)
        throw CInternetException::Abandoned();
    throw CInternetException(text, false);
}

void FtpControlChannel::EndedByServer(const std::string& text)
{
    Break(text);
    m_bEndedByServer = true;
    if (m_bBrokenByStop)
        throw CInternetException::Abandoned();
    throw CInternetException::SessionEnded(text);
}

void FtpControlChannel::Refuse(const std::string& text)
{
    Break(text);
    throw CInternetException::Refused(text);
}

void FtpControlChannel::FailOn(const FtpSocketError& error)
{
    if (error.Abandoned())
        throw CInternetException::Abandoned();
    Fail(error.what());
}

void FtpControlChannel::RequireOpen() const
{
    if (m_state == State::Broken && m_bBrokenByStop)
        throw CInternetException::Abandoned();
    if (m_state == State::Broken && m_bEndedByServer)
        throw CInternetException::SessionEnded(m_strFailure);
    if (m_state == State::Broken)
        throw CInternetException(m_strFailure, false);
    if (m_state == State::Closed)
        throw CInternetException(ftp_text::ConnectionClosed(m_strServer), false);
}

void FtpControlChannel::RequireReady() const
{
    RequireOpen();
    if (m_state == State::Transferring)
        throw CInternetException(
            ftp_text::TransferStillOpen(m_strServer), true);
}

void FtpControlChannel::BeginTransfer()
{
    RequireReady();
    m_state = State::Transferring;
}

void FtpControlChannel::EndTransfer()
{
    if (m_state == State::Transferring)
        m_state = State::Ready;
}

void FtpControlChannel::Close()
{
    // A polite goodbye, but a server that does not answer must not hold up the close, and
    // a reply a stop left owed is not waited for at all.
    DropAhead();
    if (m_state == State::Ready && (m_nOwedReplies == 0 || !m_waiter.StopSeen())) {
        const FtpWaiter::CleanUp cleanUp(m_waiter);
        const FtpClock::time_point deadline = FtpClock::now() + std::min(m_timeouts.idle, m_timeouts.cleanup);
        try {
            while (m_nOwedReplies > 0)
                ReadReply(deadline);
            Send("QUIT", {});
            ReadReply(deadline);
        } catch (const CInternetException&) {
        }
        m_socket.CloseCleanly(deadline, m_waiter);
    }
    m_socket.Close();
    m_state = State::Closed;
}
