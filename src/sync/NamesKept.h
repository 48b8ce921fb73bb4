#pragma once

#include <cstdint>
#include <string>

class CFtpConnection;

// Whether a server lists names exactly as they were sent. Some keep names in another code,
// and some show every character beyond ASCII as "?" (BusyBox ftpd as it builds by default):
// an entry stored under such a name is never found again by what the listing shows, so a
// later backup would make it once more, fail to, or fail to remove it, and a restore would
// fetch from a name no command reaches.
enum class NamesListed : std::uint8_t { AsSent, Otherwise, Unknown };

// Whether folder's listing shows an entry under exactly the name it was sent as. Asking for
// the entry by name could be turned by the server the same way; the listing cannot.
bool ServerListsName(CFtpConnection& connection, const std::string& folder, const std::string& name);

// The check on a folder of our own: an empty folder in folder (server form), under the
// temporary-name form around sentName (the first name beyond ASCII that is to be stored,
// as it is to be sent), then the listing of folder, then the removal of the probe by the
// name it was made with. Unknown when the server does not make the folder.
NamesListed ProbeNamesListed(CFtpConnection& connection, const std::string& folder, const std::string& sentName);
