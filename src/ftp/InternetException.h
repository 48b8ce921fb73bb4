#pragma once

#include <exception>
#include <string>

// A failure of the FTP client. Raised where an operation's contract says it raises, and by
// every operation once the control connection is broken (timeout, reset, protocol violation).
class CInternetException : public std::exception {
public:
    // Server replies may be code page 932; the text is kept as UTF-8 for showing.
    CInternetException(std::string description, bool connectionUsable);
    // A wait given up because the user stopped the run: no text, so no box; the
    // connection stays usable unless it says otherwise.
    static CInternetException Abandoned();
    // The transfer's data connection could not be had or was dropped (refused or reset, a
    // 425 or 426 reply); the control connection stays usable, and the same transfer on a
    // fresh data connection may well succeed.
    static CInternetException DataConnectionFailed(std::string description);
    // A server's negative reply to a transfer (code, text); 425 and 426 say its data
    // connection failed.
    static CInternetException TransferRefused(int code, std::string description);
    // The server refused the command that sets a transfer's data connection up (EPRT or
    // PORT, EPSV or PASV); the control connection stays usable.
    static CInternetException DataPortRefused(std::string description);
    // The server will not have this connection, and will say so again: a login refused (530),
    // a certificate not trusted, TLS refused where it is required, a server name that is
    // not one. The control connection is closed.
    static CInternetException Refused(std::string description);
    // The server ended the session: its last words (a 421, vsftpd's "500 OOPS: ..."), or it
    // closed or reset the control connection. The connection is closed; a fresh login may
    // well go on where this one stopped.
    static CInternetException SessionEnded(std::string description);
    // The server has no room for what is written to it (an SSH server's full disk); the
    // connection stays usable.
    static CInternetException OutOfSpace(std::string description);

    // Fills text with the failure text; false when there is none. Never holds a password.
    bool GetErrorMessage(std::string& text) const
    {
        text = m_strDescription;
        return !m_strDescription.empty();
    }
    // False when the control connection can no longer carry commands.
    bool IsConnectionUsable() const { return m_bConnectionUsable; }
    bool IsAbandoned() const { return m_bAbandoned; }
    bool IsDataConnectionFailure() const { return m_bDataConnectionFailure; }
    bool IsDataPortRefused() const { return m_bDataPortRefused; }
    bool IsRefusedForGood() const { return m_bRefusedForGood; }
    bool IsSessionEnded() const { return m_bSessionEnded; }
    // The server's reply code of a refused transfer; 0 for any other failure.
    int ReplyCode() const { return m_nReplyCode; }
    // The server has no room for the file (452, 552, or OutOfSpace).
    bool IsOutOfSpace() const { return m_bOutOfSpace || m_nReplyCode == 452 || m_nReplyCode == 552; }
    const char* what() const noexcept override { return m_strDescription.c_str(); }

private:
    std::string m_strDescription;
    bool m_bConnectionUsable;
    bool m_bAbandoned = false;
    bool m_bDataConnectionFailure = false;
    bool m_bDataPortRefused = false;
    bool m_bRefusedForGood = false;
    bool m_bSessionEnded = false;
    bool m_bOutOfSpace = false;
    int m_nReplyCode = 0;
};
