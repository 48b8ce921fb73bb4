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

// A server file open for reading or writing. Reads keep several requests in flight and
// writes several chunks unacknowledged, so a file does not wait a round trip per chunk.
class SftpFile {
public:
    ~SftpFile();  // a file not closed is let go; a write cut short stays as far as it came
    SftpFile(const SftpFile&) = delete;
    SftpFile& operator=(const SftpFile&) = delete;

    std::size_t Read(void* buffer, std::size_t count);  // 0 at the end
    void Write(const void* buffer, std::size_t count);
    void Close();  // raises CInternetException when the server did not take the whole file

private:
    friend class SftpSession;
    struct Handle;
    SftpFile(SftpSession& session, std::unique_ptr<Handle> handle, bool writing);
    void Flush();

    SftpSession& m_session;
    std::unique_ptr<Handle> m_pHandle;
    bool m_bWriting;
    std::vector<char> m_pending;  // written, not yet handed to the server
    std::unique_ptr<char[]> m_pReadBuffer;  // read from the server: m_nReadStart..m_nReadEnd not yet handed out
    std::size_t m_nReadStart = 0;
    std::size_t m_nReadEnd = 0;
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
    bool IsDirectory(const std::string& path);
    // Every entry but "." and ".."; raises when the folder cannot be read.
    std::vector<SftpEntry> ReadDirectory(const std::string& path);
    std::optional<std::uint64_t> FileSize(const std::string& path);
    std::optional<std::int64_t> ModificationTime(const std::string& path);
    bool MakeDirectory(const std::string& path);
    bool RemoveDirectory(const std::string& path);
    bool Remove(const std::string& path);
    // pNewNameRefused: the rename failed while from is there, so it was the new name that was
    // refused: its folder is missing, or a file holds it (SFTP version 3 servers, OpenSSH's
    // among them, replace no file on a rename).
    bool Rename(const std::string& from, const std::string& to, bool* pNewNameRefused);
    bool SetModificationTime(const std::string& path, std::int64_t utc);
    // Raises CInternetException when the server will not open it.
    std::unique_ptr<SftpFile> Open(const std::string& path, bool write, std::uint64_t offset);
    // The server's words for the last refusal ("No such file", "Permission denied").
    const std::string& LastRefusal() const { return m_strLastRefusal; }
    void Close();

    struct Impl;  // the library's session, known only to SftpSession.cpp

private:
    friend class SftpFile;
    explicit SftpSession(std::unique_ptr<Impl> impl);
    bool Refused(const char* what);

    std::unique_ptr<Impl> m_pImpl;
    std::string m_strLastRefusal;
};
