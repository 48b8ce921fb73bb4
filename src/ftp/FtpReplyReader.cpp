/*
 * Assembles server replies from raw connection bytes. Append cuts the bytes into lines, AcceptLine
 * joins lines into a reply, and finished replies queue in arrival order until TakeReply removes
 * them. Unfinished lines and replies are kept between calls.
 */
#include "ftp/FtpReplyReader.h"

#include "ftp/FtpTexts.h"

namespace {

bool StartsWithCode(std::string_view line)
{
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' &&
           line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
}

}  // namespace

void FtpReplyReader::Append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // The limit counts the line without its line end; one byte more leaves room for a CR.
        if (m_strLine.size() + piece.size() > kMaxLineLength + 1)
            throw FtpProtocolError(ftp_text::kReplyLineTooLong);
        m_strLine.append(piece);
        if (end == std::string_view::npos)
            return;
        bytes.remove_prefix(end + 1);
        if (!m_strLine.empty() && m_strLine.back() == '\r')
            m_strLine.pop_back();
        // A line of 4097 bytes passes the first check, but gets past this one only if its last
        // byte was a CR.
        if (m_strLine.size() > kMaxLineLength)
            throw FtpProtocolError(ftp_text::kReplyLineTooLong);
        AcceptLine(m_strLine);
        m_strLine.clear();
    }
}

// Call only while HasReply is true; taking the front of an empty deque is undefined.
FtpReply FtpReplyReader::TakeReply()
{
    FtpReply reply = std::move(m_ready.front());
    m_ready.pop_front();
    return reply;
}

void FtpReplyReader::AcceptLine(std::string_view line)
{
    if (!m_bInMultiLine) {
        if (!StartsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            throw FtpProtocolError(ftp_text::kMalformedReply);
        m_current.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        m_current.text.assign(line);
        if (line.size() > 3 && line[3] == '-') {
            m_bInMultiLine = true;
            // The opening line counts towards kMaxLines.
            m_nLines = 1;
            return;
        }
    } else {
        if (++m_nLines > kMaxLines)
            throw FtpProtocolError(ftp_text::kTooManyReplyLines);
        m_current.text += '\n';
        m_current.text.append(line);
        // The accumulated text starts with the opening code, so after "230-Hi" the lines
        // "230-more" and "220 x" continue the reply, while "230 Done" or a bare "230" ends it.
        const bool last = line.substr(0, 3) == m_current.text.substr(0, 3) &&
                          (line.size() == 3 || line[3] == ' ');
        if (!last)
            return;
        m_bInMultiLine = false;
    }
    m_ready.push_back(std::move(m_current));
    m_current = FtpReply{};
}
