#include "ftp/FtpTransfer.h"

#include <optional>

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpDataChannel.h"
#include "ftp/InternetException.h"

std::unique_ptr<FtpTransfer> FtpTransfer::Start(FtpControlChannel& control,
                                                std::string_view verb,
                                                std::string_view argument, FtpReply& refusal)
{
    if (!FtpControlChannel::IsSendable(argument)) {  // refused before anything is sent
        refusal = FtpControlChannel::UnsendableArgument();
        return nullptr;
    }
    if (!control.Found().binarySet) {
        const FtpReply reply = control.Command("TYPE", "I");
        if (!reply.IsPositive()) {
            refusal = reply;
            return nullptr;
        }
        control.Found().binarySet = true;
    }
    std::optional<FtpDataChannel> channel = FtpDataChannel::Negotiate(control, refusal);
    if (!channel)
        return nullptr;

    const FtpReply reply = control.StartTransferCommand(verb, argument);
    if (reply.IsPositive())
        control.Fail("The server ended the transfer before it began: " + reply.text);
    if (!reply.IsPreliminary()) {
        refusal = reply;
        return nullptr;
    }
    control.BeginTransfer();
    FtpSocket data = channel->Establish(control);
    const bool receiving = verb != "STOR";
    return std::unique_ptr<FtpTransfer>(new FtpTransfer(control, std::move(data), receiving));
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
    TakeRepliesBeforeData();
    try {
        const std::size_t received = m_data.Receive(buffer, count);
        m_bAtEnd = received == 0;
        return received;
    } catch (const FtpSocketError& error) {
        FailData(error);
    }
}

void FtpTransfer::Write(const void* data, std::size_t count)
{
    RequireOpen();
    try {
        m_data.SendAll(data, count);
    } catch (const FtpSocketError& error) {
        FailData(error);
    }
}

void FtpTransfer::Finish()
{
    if (m_bFinished)
        return;
    if (m_bReceiving && !m_bAtEnd) {
        Abandon();
        return;
    }
    m_data.Close();
    const FtpReply reply = TakeClosingReply();
    if (!reply.IsPositive())
        throw CInternetException(reply.text, true);
}

void FtpTransfer::Abandon()
{
    if (m_bFinished)
        return;
    m_data.Close();
    try {
        TakeClosingReply();
    } catch (const CInternetException&) {
        // The control connection broke while waiting; it now refuses further work itself.
    }
}

void FtpTransfer::TakeRepliesBeforeData()
{
    // A server that gives up on a retrieve may say so without ending the data connection.
    while (!m_bClosingReplyWaits &&
           m_control.ReplyComesBefore(m_data, m_control.Timeouts().idle)) {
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
        throw CInternetException(reply.text, true);
    }
}

FtpReply FtpTransfer::TakeClosingReply()
{
    m_bFinished = true;
    FtpReply reply = m_control.ReadReply();
    while (reply.IsPreliminary())
        reply = m_control.ReadReply();
    m_control.EndTransfer();
    return reply;
}

void FtpTransfer::FailData(const FtpSocketError& error)
{
    m_data.Close();
    m_bFinished = true;
    if (error.TimedOut())
        m_control.Fail(error.what());
    // The server usually says why it dropped the data connection; its reply names the cause
    // better than the socket error does.
    const FtpReply reply = TakeClosingReply();
    throw CInternetException(reply.IsPositive() ? error.what() : reply.text, true);
}

void FtpTransfer::RequireOpen() const
{
    if (m_bFinished)
        throw CInternetException("The transfer is already closed", true);
}
