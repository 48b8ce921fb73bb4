#pragma once

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

// One server reply: its code and every line as received (CR removed), joined by "\n".
// Code 0 stands for a command the client refused to send; it counts as a refusal.
struct FtpReply {
    int code = 0;
    std::string text;

    bool IsPreliminary() const { return code >= 100 && code < 200; }
    bool IsPositive() const { return code >= 200 && code < 300; }
    bool operator==(const FtpReply&) const = default;
};

// The server broke the protocol; the control connection cannot be trusted afterwards.
class FtpProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cuts the bytes of a control connection into replies: single-line and multi-line ("123-" up
// to "123 "), lines ended by CRLF or a bare LF, any split of the bytes across reads. A line
// longer than kMaxLineLength or a reply of more than kMaxLines lines is a protocol error, so
// an endless reply cannot exhaust memory.
class FtpReplyReader {
public:
    static constexpr std::size_t kMaxLineLength = 4096;
    static constexpr std::size_t kMaxLines = 512;

    // Raises FtpProtocolError on a malformed or overlong reply.
    void Append(std::string_view bytes);
    bool HasReply() const { return !m_ready.empty(); }
    // Some bytes of a reply that is not complete yet.
    bool HasPartialReply() const { return !m_strLine.empty() || m_bInMultiLine; }
    // No reply and no part of one is waiting.
    bool HoldsNothing() const { return m_ready.empty() && m_strLine.empty() && !m_bInMultiLine; }
    const FtpReply& NextReply() const { return m_ready.front(); }
    FtpReply TakeReply();

private:
    void AcceptLine(std::string_view line);

    std::string m_strLine;  // the line still being received
    FtpReply m_current;     // the multi-line reply still being received
    std::size_t m_nLines = 0;
    bool m_bInMultiLine = false;
    std::deque<FtpReply> m_ready;
};
