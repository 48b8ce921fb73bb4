#include "ftp/FtpDataChannel.h"
#include "ftp/FtpTexts.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "ftp/FtpControlChannel.h"
#include "ftp/InternetException.h"

namespace {

// Reads a decimal number at text[pos], moving pos past it; nothing when there is none.
std::optional<int> NumberAt(std::string_view text, std::size_t& pos)
{
    int value = 0;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Stopping after more than five characters is enough for any port up to 65535. pos is left
    // untouched on failure.
    if (error != std::errc() || stop == begin || stop - begin > 5)
        return std::nullopt;
    pos += static_cast<std::size_t>(stop - begin);
    return value;
}

// "229 Entering Extended Passive Mode (|||port|)": the port, or nothing when malformed.
std::optional<int> ParseEpsvPort(std::string_view text)
{
    const std::size_t open = text.find('(');
    // At least one character must follow the three delimiters, so the indexing below stays inside
    // the text.
    if (open == std::string_view::npos || open + 4 >= text.size())
        return std::nullopt;
    // The server picks the delimiter, any printable character except space, and must use the same
    // one throughout.
    const char delimiter = text[open + 1];
    if (delimiter < 33 || delimiter > 126 || text[open + 2] != delimiter ||
        text[open + 3] != delimiter)
        return std::nullopt;
    std::size_t pos = open + 4;
    const std::optional<int> port = NumberAt(text, pos);
    // The port must be followed directly by the delimiter and the closing parenthesis. A text cut
    // short gives a shorter substr, which compares unequal.
    if (!port || *port < 1 || *port > 65535 || text.substr(pos, 2) != std::string{delimiter, ')'})
        return std::nullopt;
    return port;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port, or nothing when malformed.
// The host numbers are checked but not used.
std::optional<int> ParsePasvPort(std::string_view text)
{
    // Starts behind the reply code, whose digits would otherwise be taken for the first number.
    // Parentheses are not required: the first digit found begins the list.
    for (std::size_t start = 4; start < text.size(); ++start) {
        if (text[start] < '0' || text[start] > '9')
            continue;
        std::array<int, 6> numbers{};
        std::size_t pos = start;
        bool complete = true;
        for (std::size_t i = 0; i < numbers.size() && complete; ++i) {
            const std::optional<int> number = NumberAt(text, pos);
            // The first five numbers must each be followed by a comma, which pos++ steps over; the
            // sixth may be followed by anything.
            complete = number && *number <= 255 &&
                       (i == numbers.size() - 1 || (pos < text.size() && text[pos++] == ','));
            if (complete)
                numbers[i] = *number;
        }
        // A broken list ends the search; later digits in the text are not tried.
        if (!complete)
            return std::nullopt;
        // The port comes high byte first: a list ending in 195,80 gives 195 * 256 + 80 = 50000.
        const int port = numbers[4] * 256 + numbers[5];
        return port > 0 ? std::optional<int>(port) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> FtpDataChannel::PassivePort(std::string_view verb, std::string_view replyText)
{
    return verb == "EPSV" ? ParseEpsvPort(replyText) : ParsePasvPort(replyText);
}

std::optional<FtpDataChannel> FtpDataChannel::Negotiate(FtpControlChannel& control,
                                                        FtpReply& refusal)
{
    return control.IsPassive() ? NegotiatePassive(control, refusal)
                               : NegotiateActive(control, refusal);
}

std::optional<FtpDataChannel> FtpDataChannel::NegotiatePassive(FtpControlChannel& control,
                                                               FtpReply& refusal)
{
    if (std::optional<FtpSocket> prepared = control.TakePreparedData()) {
        control.SayHelloOnData(*prepared);
        return FtpDataChannel(std::move(*prepared), false, true);
    }
    std::optional<int> port;
    if (!control.Found().epsvRefused) {
        const FtpReply reply = control.Command("EPSV");
        if (reply.IsPositive()) {
            port = ParseEpsvPort(reply.text);
            if (!port)
                control.Fail(ftp_text::MalformedReplyTo("EPSV", reply.text));
            control.NotePassiveAnswered();
        } else {
            control.Found().epsvRefused = true;
        }
    }
    if (!port) {
        const FtpReply reply = control.Command("PASV");
        if (!reply.IsPositive()) {
            refusal = reply;
            return std::nullopt;
        }
        port = ParsePasvPort(reply.text);
        if (!port)
            control.Fail(ftp_text::MalformedReplyTo("PASV", reply.text));
        control.NotePassiveAnswered();
    }
    FtpSocketAddress address = control.PeerAddress();
    address.SetPort(*port);
    try {
        FtpSocket connected = FtpSocket::Connect(address, FtpClock::now() + control.Timeouts().connect, control.Waiter());
        control.SayHelloOnData(connected);
        return FtpDataChannel(std::move(connected), false);
    } catch (const FtpSocketError& error) {
        // A port refused or reset is the data connection's failure: the control connection
        // has said nothing that is still owed, and may ask for another.
        if (error.Dropped())
            throw CInternetException::DataConnectionFailed(error.what());
        control.FailOn(error);
    }
}

std::optional<FtpDataChannel> FtpDataChannel::NegotiateActive(FtpControlChannel& control,
                                                              FtpReply& refusal)
{
    FtpSocketAddress local = control.LocalAddress();
    // Port 0 lets the system choose a free port, which is read back from the listener below.
    // Listening starts before the port is announced, since the server may connect as soon as it
    // knows it.
    local.SetPort(0);
    FtpSocket listener;
    try {
        listener = FtpSocket::Listen(local);
    } catch (const FtpSocketError& error) {
        control.FailOn(error);
    }
    const int port = listener.LocalAddress().Port();
    const std::string host = local.HostText();
    const bool ipv6 = local.Family() == AF_INET6;

    if (!control.Found().eprtRefused) {
        const std::string argument = std::string(ipv6 ? "|2|" : "|1|") + host + "|" +
                                     std::to_string(port) + "|";
        const FtpReply reply = control.Command("EPRT", argument);
        if (reply.IsPositive())
            return FtpDataChannel(std::move(listener), true);
        control.Found().eprtRefused = true;
        if (ipv6) {  // PORT cannot name an IPv6 address
            refusal = reply;
            return std::nullopt;
        }
    }
    std::string argument = host;
    std::replace(argument.begin(), argument.end(), '.', ',');
    // Port 50000 is sent as 195,80, the same high and low bytes that a PASV reply carries.
    argument += "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    const FtpReply reply = control.Command("PORT", argument);
    if (!reply.IsPositive()) {
        refusal = reply;
        return std::nullopt;
    }
    return FtpDataChannel(std::move(listener), true);
}

FtpSocket FtpDataChannel::Establish(FtpControlChannel& control)
{
    if (!m_bListening)
        return std::move(m_socket);
    // A server that cannot reach us says so on the control connection instead of
    // connecting; its reply must not wait behind an accept that never comes. A connection
    // from any other host is closed at once and the wait goes on: whoever reaches the port
    // first must not end the transfer.
    const FtpClock::time_point deadline = FtpClock::now() + control.Timeouts().connect;
    for (;;) {
        FtpSocketAddress peer;
        FtpSocket data;
        try {
            while (control.ReplyComesBefore(m_socket, deadline)) {
                if (control.PeekReply().IsPositive())
                    break;  // it connected before it finished: the connection waits to be accepted
                const FtpReply reply = control.ReadReply();
                if (reply.IsPreliminary())
                    continue;
                control.EndTransfer();
                throw CInternetException::TransferRefused(reply.code, reply.text);
            }
            data = m_socket.Accept(deadline, control.Waiter(), peer);
        } catch (const FtpSocketError& error) {
            control.FailOn(error);
        }
        if (peer.SameHost(control.PeerAddress())) {
            m_socket.Close();
            return data;
        }
    }
}
