#pragma once

#include <string>

#include "ftp/SftpSession.h"

// The SSH client's words for the user.
namespace ssh_text {
std::string ConnectionFailed(const std::string& detail, const std::string& endpoint);
std::string LoginRefused(const std::string& user, const std::string& endpoint, const std::string& offered);
// The question asked about a key not known for the host.
std::string HostKeyQuestion(const SshHostKey& key);
std::string HostKeyUnknown(const SshHostKey& key);
std::string HostKeyChanged(const SshHostKey& key, const std::string& knownFingerprint);
std::string HostKeyNotRecorded(const std::string& file);
}  // namespace ssh_text
