#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "ftp/FtpControlChannel.h"

class FtpTransfer;
class SftpFile;

// A server file open for a binary retrieve (Read) or store (Write) on its own data connection.
class CInternetFile {
public:
    explicit CInternetFile(std::unique_ptr<FtpTransfer> transfer);
    // Over SFTP: the file's handle; an upload not closed stays where it came (under its
    // temporary name).
    explicit CInternetFile(std::unique_ptr<SftpFile> file);
    ~CInternetFile();  // an unfinished transfer is aborted, never reported as complete
    CInternetFile(const CInternetFile&) = delete;
    CInternetFile& operator=(const CInternetFile&) = delete;

    // Up to count bytes; 0 at the end of the file. Raises CInternetException on failure.
    std::size_t Read(void* buffer, std::size_t count);
    // Sends all count bytes. Raises CInternetException on failure.
    void Write(const void* buffer, std::size_t count);
    // Completes the transfer: the data connection is closed and the server's final reply
    // must be positive, else CInternetException. A retrieve closed before Read returned 0 is
    // abandoned instead (a stopped download): the server's answer to that raises nothing.
    // Closing twice does nothing. A file must be closed before its session is.
    void Close();
    // Close, then commands on the same connection, where the server allows it in the same
    // round trip as the closing reply (FtpTransfer::FinishWith): their replies. FTP only.
    std::vector<FtpReply> CloseWith(std::span<const FtpControlChannel::Line> commands, bool askAheadFirst);
    // The server refused the transfer command itself, answering after the data had gone
    // ahead of its reply (FtpTransfer): nothing of the file reached it, as when a refusal
    // comes from OpenFile.
    bool CommandRefused() const { return m_bCommandRefused; }

private:
    std::unique_ptr<FtpTransfer> m_pTransfer;
    std::unique_ptr<SftpFile> m_pSftpFile;
    bool m_bCommandRefused = false;
};
