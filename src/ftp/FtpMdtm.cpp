/*
 * Sorts replies by code before any text is read.
 */
#include "ftp/FtpMdtm.h"

#include <algorithm>

#include "ftp/FtpMlsdParser.h"

bool MeansNotImplemented(const FtpReply& reply)
{
    return reply.code == 500 || reply.code == 502 || reply.code == 504;
}

std::optional<ListedTime> MdtmTime(const FtpReply& reply)
{
    if (reply.code != 213)
        return std::nullopt;
    // Skips "213 "; the min keeps substr from throwing on a shorter text.
    return ParseTimeValue(reply.text.substr(std::min<std::size_t>(4, reply.text.size())));
}
