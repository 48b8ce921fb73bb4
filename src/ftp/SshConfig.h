#pragma once

#include <string>

#include "ftp/SftpSession.h"

// Where "sftp://host" leads, as ~/.ssh/config has it: the first HostName, Port and User of
// the Host blocks that match host (patterns with "*", "?" and "!"), and their IdentityFiles
// before the standard ones (id_ed25519, id_ecdsa, id_rsa). A port in the server field and a
// user in the user field win over the file's; with neither, port 22 and the login name.
// Include lines are followed as ssh follows them (globs; a relative path is in ~/.ssh).
// HostName takes %h (the host given) and IdentityFile %h %p %r %u %d (the host, port and
// user the connection goes to, the local user and home); both take %%. Match blocks apply
// to nothing.
SshTarget SshTargetFor(const std::string& host, int port, bool portGiven, const std::string& user,
                       const std::string& home, const std::string& configText);
