#include "ftp/FtpTransfer.h"
#include "ftp/FtpTexts.h"

#include <optional>

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpDataChannel.h"
#include "ftp/InternetException.h"
#include "ftp/TlsSession.h"

void FtpTransfer::SetBinary(FtpControlChannel& control)
{
    if (control.Found().binarySet)
        return;
    const FtpReply reply = control.Command("TYPE", "I");
    if (!reply.IsPositive())
        throw CInternetException(reply.text, true);
    control.Found().binarySet = true;
}

std::unique_ptr<FtpTransfer> FtpTransfer::Start(FtpControlChannel& control,
                                                std::string_view verb,
                                                std::string_view argument, FtpReply& refusal,
                                                std::uint64_t restartAt, bool* pRestartRefused)
{
    if (!FtpControlChannel::IsSendable(argument)) {  // refused before anything is sent
        refusal = FtpControlChannel::UnsendableArgument();
        return nullptr;
    }
    SetBinary(control);
    FtpReply setupRefusal;
    std::optional<FtpDataChannel> channel = FtpDataChannel::Negotiate(control, setupRefusal);
    if (!channel)
        throw CInternetException::DataPortRefused(setupRefusal.text);
    if (restartAt > 0) {
        // Last before the transfer command, where every server looks for it.
        const FtpReply restart = control.Command("REST", std::to_string(restartAt));
        if (restart.code != 350) {
            refusal = restart;
            if (pRestartRefused != nullptr)
                *pRestartRefused = true;
            return nullptr;
        }
    }

    const bool receiving = verb != "STOR";
    if (!receiving && control.IsPassive() && !control.IsTls() && restartAt == 0 && control.Found().dataMayLead) {
        control.SendTransferCommand(verb, argument);
        control.BeginTransfer();
        std::unique_ptr<FtpTransfer> transfer(new FtpTransfer(control, channel->Establish(control), false));
        transfer->m_bAcceptanceOwed = true;
        transfer->m_bMadeAhead = channel->WasMadeAhead();
        transfer->m_strStored = argument;
        return transfer;
    }

    FtpReply reply = control.StartTransferCommand(verb, argument);
    if (reply.code == 425 && channel->WasMadeAhead()) {
        // The server let go of the port asked ahead since: once more on one asked for now.
        reply = StartOnFreshPort(control, verb, argument, channel);
    }
    if (reply.IsPositive())
        control.Fail(ftp_text::TransferEndedBeforeItBegan(reply.text));
    if (!reply.IsPreliminary()) {
        refusal = reply;
        return nullptr;
    }
    control.BeginTransfer();
    FtpSocket data;
    try {
        data = channel->Establish(control);
    } catch (...) {
        // Given up waiting (or the window's own failure during the wait): the server's answer
        // to the transfer command is still owed, and the next command reads it first.
        control.EndTransfer();
        throw;
    }
    std::unique_ptr<FtpTransfer> transfer(new FtpTransfer(control, std::move(data), receiving));
    try {
        control.SecureData(transfer->m_data);
    } catch (const FtpSocketError& error) {
        transfer->FailData(error);
    }
    transfer->m_bSessionNotResumed = transfer->m_bTls && !transfer->m_data.Tls()->Resumed();
    return transfer;
}

FtpReply FtpTransfer::StartOnFreshPort(FtpControlChannel& control, std::string_view verb, std::string_view argument,
                                       std::optional<FtpDataChannel>& channel)
{
    FtpReply setupRefusal;
    channel = FtpDataChannel::Negotiate(control, setupRefusal);
    if (!channel)
        throw CInternetException::DataPortRefused(setupRefusal.text);
    return control.StartTransferCommand(verb, argument);
}

void FtpTransfer::TakeAcceptance()
{
    m_bAcceptanceOwed = false;
    const FtpReply reply = m_control.ReadReply();
    if (reply.IsPreliminary()) {
        m_sentAhead.clear();
        return;
    }
    if (reply.code == 425 && m_bMadeAhead) {
        SendAgainOnAFreshPort();
        return;
    }
    RefuseStore(reply);
}

void FtpTransfer::RefuseStore(const FtpReply& reply)
{
    m_data.Close();
    m_bFinished = true;
    m_control.EndTransfer();
    if (reply.IsPositive())
        m_control.Fail(ftp_text::TransferEndedBeforeItBegan(reply.text));
    m_bCommandRefused = true;
    throw CInternetException::TransferRefused(reply.code, reply.text);
}

void FtpTransfer::SendAgainOnAFreshPort()
{
    m_data.Close();
    m_control.EndTransfer();
    std::optional<FtpDataChannel> channel;
    m_bFinished = true;  // until the store is taken again
    const FtpReply reply = StartOnFreshPort(m_control, "STOR", m_strStored, channel);
    if (!reply.IsPreliminary())
        RefuseStore(reply);
    m_control.BeginTransfer();
    m_bFinished = false;
    m_data = channel->Establish(m_control);
    const std::string again = std::move(m_sentAhead);
    SendAll(again.data(), again.size());
}

FtpTransfer::FtpTransfer(FtpControlChannel& control, FtpSocket data, bool receiving)
    : m_control(control),
      m_data(std::move(data)),
      m_bReceiving(receiving),
      m_bTls(control.IsTls()),
      m_windowStart(FtpClock::now())
{
    if (m_bReceiving)
        m_data.ReceiveInBlocks();
}

FtpTransfer::~FtpTransfer()
{
    Abandon();
}

std::size_t FtpTransfer::Read(void* buffer, std::size_t count)
{
    RequireOpen();
    if (m_bAtEnd || count == 0)
        return 0;
    try {
        // What has arrived is taken at once; the control connection is looked at only
        // while the data keeps the client waiting, so a steady retrieve costs one system
        // call a read.
        std::optional<std::size_t> received =
            m_data.ReceiveArrived(buffer, count, ProgressDeadline(), m_control.Waiter());
        if (!received) {
            TakeRepliesBeforeData();
            received = m_data.Receive(buffer, count, ProgressDeadline(), m_control.Waiter());
        }
        m_bAtEnd = *received == 0;
        if (m_bAtEnd)
            m_control.AskAheadAtEndOfData();
        CountProgress(*received);
        return *received;
    } catch (const FtpSocketError& error) {
        FailData(error);
    } catch (const CInternetException& failure) {
        if (failure.IsAbandoned() && !m_bFinished) {  // given up waiting for a reply or data
            try {
                Abort();
            } catch (const CInternetException&) {
            }
        }
        throw;
    }
}

void FtpTransfer::Write(const void* data, std::size_t count)
{
    RequireOpen();
    const char* bytes = static_cast<const char*>(data);
    if (m_bAcceptanceOwed && m_sentAhead.size() + count > kSentAheadBytes) {
        try {
            TakeAcceptance();
        } catch (const CInternetException& failure) {
            if (failure.IsAbandoned() && !m_bFinished) {
                try {
                    Abort();
                } catch (const CInternetException&) {
                }
            }
            throw;
        }
    }
    if (m_bAcceptanceOwed)
        m_sentAhead.append(bytes, count);
    SendAll(bytes, count);
}

void FtpTransfer::SendAll(const char* next, std::size_t count)
{
    try {
        while (count > 0) {
            const std::size_t sent = m_data.Send(next, count, ProgressDeadline(), m_control.Waiter());
            CountProgress(sent);
            next += sent;
            count -= sent;
        }
    } catch (const FtpSocketError& error) {
        FailData(error);
    }
}

FtpClock::time_point FtpTransfer::ProgressDeadline() const
{
    return m_windowStart + m_control.Timeouts().idle;
}

void FtpTransfer::CountProgress(std::size_t bytes)
{
    m_nWindowBytes += bytes;
    if (m_nWindowBytes >= kMinProgressBytes) {
        m_windowStart = FtpClock::now();
        m_nWindowBytes = 0;
    }
}

std::vector<FtpReply> FtpTransfer::FinishWith(std::span<const FtpControlChannel::Line> commands, bool askAheadFirst)
{
    m_behind = commands;
    m_bBehindAskAhead = askAheadFirst;
    Finish();
    if (m_bSentBehind)
        return m_control.TakeRepliesBehind();
    return m_control.Commands(commands, askAheadFirst);
}

FtpReply FtpTransfer::Finish()
{
    if (m_bFinished)
        return {};
    if (m_bReceiving && !m_bAtEnd) {
        Abandon();
        return {};
    }
    m_data.CloseCleanly(FtpClock::now() + m_control.Timeouts().idle, m_control.Waiter());
    if (m_bAcceptanceOwed) {
        // The end of the data went too: the server reads it once it takes the store.
        try {
            TakeAcceptance();
        } catch (const CInternetException& failure) {
            // As at the closing reply: one owed is read by the next command.
            if (failure.IsAbandoned()) {
                m_bFinished = true;
                m_control.EndTransfer();
            }
            throw;
        }
        // Sent once more on a fresh port, whose end goes now.
        if (m_data.IsOpen())
            m_data.CloseCleanly(FtpClock::now() + m_control.Timeouts().idle, m_control.Waiter());
    }
    // The store is taken and its data has all gone: what follows may go now, where the server
    // holds it until the closing reply.
    if (!m_bReceiving && !m_behind.empty())
        m_bSentBehind = m_control.SendBehindTransfer(m_behind, m_bBehindAskAhead);
    FtpReply reply = TakeClosingReply();
    if (!reply.IsPositive())
        throw CInternetException::TransferRefused(reply.code, ServerRefusalText(reply));
    return reply;
}

void FtpTransfer::Abandon()
{
    if (m_bFinished)
        return;
    try {
        if (m_bClosingReplyWaits) {  // the server has ended it already
            m_data.Close();
            TakeClosingReply();
        } else {
            Abort();
        }
    } catch (...) {
        // Called by the destructor too, which must not throw. A control connection that
        // broke while waiting refuses further work itself.
    }
}

void FtpTransfer::Abort()
{
    // A reset, not an end of data: a store cut short must not be taken for a whole file.
    m_data.Reset();
    m_bFinished = true;
    m_control.AbortTransfer();
}

void FtpTransfer::TakeRepliesBeforeData()
{
    // A server that gives up on a retrieve may say so without ending the data connection.
    while (!m_bClosingReplyWaits && m_control.ReplyComesBefore(m_data, ProgressDeadline())) {
        if (m_control.PeekReply().IsPositive()) {
            m_bClosingReplyWaits = true;  // the end of the data follows
            return;
        }
        const FtpReply reply = m_control.ReadReply();
        if (reply.IsPreliminary())
            continue;
        m_data.Close();
        m_bFinished = true;
        m_control.EndTransfer();
        throw CInternetException::TransferRefused(reply.code, ServerRefusalText(reply));
    }
}

FtpReply FtpTransfer::TakeClosingReply()
{
    m_bFinished = true;
    try {
        FtpReply reply = m_control.ReadReply();
        while (reply.IsPreliminary())
            reply = m_control.ReadReply();
        m_control.EndTransfer();
        return reply;
    } catch (...) {
        // The closing reply is still owed; the next command reads it.
        m_control.EndTransfer();
        throw;
    }
}

std::string FtpTransfer::ServerRefusalText(const FtpReply& reply) const
{
    // A server that insists on the control connection's TLS session refuses a data
    // connection that did not resume it, whatever words it finds for that.
    if (m_bSessionNotResumed)
        return "データ接続で TLS セッションが再開されませんでした (" + m_data.Endpoint() +
               ")。サーバーの応答: " + reply.text;
    return reply.text;
}

void FtpTransfer::FailData(const FtpSocketError& error)
{
    if (m_data.Tls() != nullptr)
        m_bSessionNotResumed = !m_data.Tls()->Resumed();
    if (error.Abandoned()) {
        try {
            Abort();
        } catch (const CInternetException&) {
            // The connection is broken now; the stop still is what the user asked for.
        }
        throw CInternetException::Abandoned();
    }
    if (error.TimedOut()) {
        // Too slow is not dead: the server may still answer an abort and go on.
        try {
            Abort();
        } catch (const CInternetException&) {
            m_control.Fail(error.what());
        }
        throw CInternetException(error.what(), true);
    }
    m_data.Close();
    if (m_bAcceptanceOwed) {
        // A store refused before it read its data: the refusal is the store's, as when its
        // reply is waited for.
        m_bAcceptanceOwed = false;
        const FtpReply first = m_control.ReadReply();
        if (!first.IsPreliminary())
            RefuseStore(first);
    }
    m_bFinished = true;
    // The server usually says why it dropped the data connection; its reply names the cause
    // better than the socket error does.
    const FtpReply reply = TakeClosingReply();
    // Over TLS the client's own words (a handshake refused, another certificate) count too.
    std::string text = reply.IsPositive() ? std::string(error.what())
                       : m_bTls           ? std::string(error.what()) + "\n" + ServerRefusalText(reply)
                                          : reply.text;
    if (error.Dropped())
        throw CInternetException::DataConnectionFailed(std::move(text));
    throw CInternetException::TransferRefused(reply.IsPositive() ? 0 : reply.code, std::move(text));
}

void FtpTransfer::RequireOpen() const
{
    if (m_bFinished)
        throw CInternetException(ftp_text::kTransferClosed, true);
}
