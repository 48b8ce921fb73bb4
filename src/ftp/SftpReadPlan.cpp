/*
 * Does the bookkeeping for pipelined reads and sends nothing itself. The caller gets a part from
 * Due, records it with Asked once sent, takes the next one to await with TakeOldest, and lets
 * Answered settle what the reply means for the next Due.
 */
#include "ftp/SftpReadPlan.h"

SftpReadPlan::SftpReadPlan(std::uint64_t offset, std::optional<std::uint64_t> size, std::uint32_t requestBytes,
                           std::size_t inFlight)
    : m_nNextOffset(offset), m_size(size), m_nRequestBytes(requestBytes), m_nInFlight(inFlight)
{
}

std::optional<SftpReadPlan::Part> SftpReadPlan::Due() const
{
    if (m_bEnded) return std::nullopt;
    if (m_rest) return m_rest;
    // With size 80 and reads of 40 from offset 0, parts at 0, 40 and 80 are asked, the last to
    // meet the end; 120 is past the size and held back.
    if (m_asked.size() >= m_nInFlight || (m_size && m_nNextOffset > *m_size)) return std::nullopt;
    return Part{m_nNextOffset, m_nRequestBytes};
}

void SftpReadPlan::Asked(const Part& part)
{
    // The rest lies before everything in flight, so it goes to the front; m_nNextOffset is already
    // past it and stays.
    if (m_rest && m_rest->offset == part.offset) {
        m_asked.push_front(part);
        m_rest.reset();
        return;
    }
    m_asked.push_back(part);
    m_nNextOffset = part.offset + part.length;
}

std::optional<SftpReadPlan::Part> SftpReadPlan::TakeOldest()
{
    if (m_asked.empty()) return std::nullopt;
    const Part oldest = m_asked.front();
    m_asked.pop_front();
    return oldest;
}

bool SftpReadPlan::Answered(const Part& part, std::size_t got, bool endOfFile)
{
    if (got > part.length) return false;
    if (endOfFile || got == 0) {
        m_bEnded = true;
        return true;
    }
    const std::uint64_t end = part.offset + got;
    if (m_size && end > *m_size) m_size.reset();  // it grew: read on to its end
    if (got == part.length) return true;
    // With size 100, 20 of 40 bytes at 80 end the file; 10 bytes leave a rest of 30 at 90.
    if (m_size && end >= *m_size)
        m_bEnded = true;
    else
        m_rest = Part{end, static_cast<std::uint32_t>(part.length - got)};
    return true;
}

std::vector<std::uint32_t> SftpReadPlan::TakeInFlight()
{
    std::vector<std::uint32_t> ids;
    for (const Part& part : m_asked) ids.push_back(part.id);
    m_asked.clear();
    return ids;
}
