#pragma once

#include <optional>

#include "ftp/FtpReplyReader.h"
#include "ftp/FtpTypes.h"

// A reply that says the server does not take the command at all (500, 502, 504), rather
// than refusing it for this argument.
bool MeansNotImplemented(const FtpReply& reply);

// The time of an MDTM reply ("213 YYYYMMDDHHMMSS", RFC 3659); nothing for any other reply.
std::optional<ListedTime> MdtmTime(const FtpReply& reply);
