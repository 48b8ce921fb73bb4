#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/FtpTimeouts.h"
#include "ftp/FtpWait.h"

// A server's host key as the user is shown it: type and fingerprint as ssh prints them.
struct SshHostKey {
    std::string host;         // "host" on port 22, else "[host]:port", as known-hosts files name it
    std::string type;         // "ED25519", "ECDSA", "RSA"
    std::string fingerprint;  // "SHA256:" and the unpadded base64 of the key's SHA-256
};

// How a connection judges the server's host key. A key that the user's ~/.ssh/known_hosts
// or ownKnownHosts holds for the host is taken silently; one that either holds another key
// for is refused (both fingerprints in the text); an unknown one is taken only when
// askTrust says so, and is then added to ownKnownHosts (the user's ~/.ssh is never written).
struct SshHostKeyPolicy {
    std::string userKnownHosts;  // ~/.ssh/known_hosts
    std::string ownKnownHosts;   // the program's own file
    std::function<bool(const SshHostKey&)> askTrust;  // unset: an unknown key is refused
};

// Where to connect and as whom, after ~/.ssh/config has had its say.
struct SshTarget {
    std::string host;
    int port = 22;
    std::string user;
    std::vector<std::string> identityFiles;  // tried in order after the agent's keys
};

struct SftpEntry {
    std::string name;
    bool isDirectory = false;
    bool isLink = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970 UTC
};

class SftpSession;

// A server file open for reading or writing. Reads and writes keep many requests in flight,
// so a file does not wait a round trip per chunk.
class SftpFile {
public:
    ~SftpFile();  // a file not closed is let go; a write cut short stays as far as it came
    SftpFile(const SftpFile&) = delete;
    SftpFile& operator=(const SftpFile&) = delete;

    std::size_t Read(void* buffer, std::size_t count);  // 0 at the end
    void Write(const void* buffer, std::size_t count);
    // Raises CInternetException when the server did not take the whole file. A file being
    // read is let go without waiting.
    void Close();

private:
    friend class SftpSession;
    struct Reads;
    struct Writes;
    // size: the file's size as the server said when it was opened, where it said one.
    SftpFile(SftpSession& session, std::string path, std::string handle, bool writing, std::uint64_t offset,
             std::optional<std::uint64_t> size);
    void LetGo();
    void OpenOnSecondChannel();
    // Sends the write being filled, and waits for the oldest while too many are in flight.
    void Send(Writes& writes);
    // Raises the write just refused; unwritten: the bytes from it on.
    [[noreturn]] void RaiseWriteRefused(std::uint64_t unwritten);

    SftpSession& m_session;
    std::string m_strPath;
    std::string m_strHandle;  // empty once closed
    std::unique_ptr<Reads> m_pReads;
    std::unique_ptr<Writes> m_pWrites;
};

// One logged-in SSH connection with its SFTP channel. Paths are server bytes. The boolean
// operations are false when the server refuses; every operation raises CInternetException
// when the connection fails. Every wait pumps the hook (FtpWaiter) and ends on a stop.
class SftpSession {
public:
    // Connects, checks the host key, logs in: the agent's keys, then target's identity
    // files (password as their passphrase), then the password, then keyboard-interactive.
    static std::unique_ptr<SftpSession> Connect(const SshTarget& target, const std::string& password,
                                                const FtpTimeouts& timeouts, FtpWaitHook waitHook,
                                                const SshHostKeyPolicy& policy);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    std::optional<std::string> RealPath(const std::string& path);
    // The absolute path of a folder; nothing when path is no folder. Whether it is one, where
    // it is and its listing's handle are asked in one round trip: a ReadDirectory of the
    // path that follows waits only for the entries.
    std::optional<std::string> FolderRealPath(const std::string& path);
    // Every entry but "." and ".."; raises when the folder cannot be read.
    std::vector<SftpEntry> ReadDirectory(const std::string& path);
    std::optional<std::uint64_t> FileSize(const std::string& path);
    std::optional<std::int64_t> ModificationTime(const std::string& path);
    bool MakeDirectory(const std::string& path);
    bool RemoveDirectory(const std::string& path);
    bool Remove(const std::string& path);
    // Replaces a file named to where the server offers posix-rename@openssh.com (OpenSSH's
    // plain rename, as version 3 has it, replaces nothing). pNewNameRefused: the rename
    // failed while from is there, so it was the new name that was refused: its folder is
    // missing, or (without posix-rename) a file holds it.
    // utc: from is first given this time, in the same round trip; a refusal of the time
    // leaves the rename to go ahead.
    bool Rename(const std::string& from, const std::string& to, bool* pNewNameRefused,
                std::optional<std::int64_t> utc = std::nullopt);
    bool SetModificationTime(const std::string& path, std::int64_t utc);
    // Raises CInternetException when the server will not open it.
    std::unique_ptr<SftpFile> Open(const std::string& path, bool write, std::uint64_t offset);
    // The server's words for the last refusal ("No such file", "Permission denied").
    const std::string& LastRefusal() const { return m_strLastRefusal; }
    void Close();

    struct Impl;  // the connection and its channel, known only to the SFTP files

private:
    friend class SftpFile;
    explicit SftpSession(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_pImpl;
    std::string m_strLastRefusal;
};
