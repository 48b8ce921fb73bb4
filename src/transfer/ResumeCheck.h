#pragma once

#include <cstdint>
#include <string>

class CFtpConnection;

// Whether a server file begins with the first length bytes of the local file open at fd, by
// the hash the server offers (HASH with its chosen SHA-256, SHA-1 or MD5, else XSHA256, else
// XMD5): a copy a broken upload left is continued only when it is what was sent. True when
// the server offers none, or none answers (its size is then all there is to go by).
bool ServerCopyStartsLike(CFtpConnection& connection, const std::string& serverPath, int fd, std::uint64_t length);
