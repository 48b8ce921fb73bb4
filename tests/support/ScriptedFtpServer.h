#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/ScriptedTls.h"

class TestCertificate;

// A small FTP server on 127.0.0.1 (or ::1), run by a thread of the test, for the faults a real server
// does not produce on cue. It serves one client at a time (or, after ServeAtOnce, several, each
// on a thread of its own) and records every command line it receives, so a test can assert the
// exact transcript.
//
// Out of the box it behaves: greeting 220; USER 331; PASS 230 for "secret", else
// "530 Login incorrect."; TYPE, CWD, RMD, DELE positive; PWD 257 "/"; MKD 257; EPSV, PASV,
// EPRT and PORT set up real data connections; LIST sends SetListing()'s bytes; RETR sends a
// file given with SetFile() (550 for others); STOR keeps what arrives (StoredFile); RNFR and
// RNTO move a stored file to its new name; NOOP 200; ABOR 225 (a transfer's handler has
// always ended by then); QUIT 221; anything else 502. Every verb can be scripted with On():
//
//   server.On("PASV", [](ScriptedFtpServer::Session& s, const std::string&) {
//       const int port = s.ListenForData();
//       s.Send("227 Entering Passive Mode (10,1,2,3," + ScriptedFtpServer::PortDigits(port) + ")\r\n");
//   });
class ScriptedFtpServer {
public:
    // One control connection, as handlers see it. Every call is safe after the client has
    // gone (it then does nothing).
    class Session {
    public:
        void Send(std::string_view raw);  // raw bytes on the control connection
        void Reply(int code, const std::string& text);  // "code text\r\n"

        int ListenForData();  // passive: listens on the loopback address, returns the port
        void ConnectDataTo(const std::string& host, int port);  // active: where to connect
        bool OpenData();      // accepts (passive) or connects (active)
        // Passive: whether the client's data connection comes and sends something (a TLS
        // hello, a store's data) within timeoutMs, before the server has answered its
        // transfer command; OpenData then takes that connection.
        bool DataSpeaksFirst(int timeoutMs);
        bool SendData(std::string_view bytes);  // false once the client has let go of it
        std::string ReceiveAllData();
        // What the data connection brings while no gap between its bytes is longer than
        // timeoutMs: what the client sent without waiting for a reply.
        std::string ReceiveDataFor(int timeoutMs);
        // Whether the client sends anything on the data connection within timeoutMs (left
        // unread).
        bool DataHasInput(int timeoutMs) const;
        void CloseData();
        void ResetData();     // closes the data connection with a reset, not a FIN
        // A whole listing as a well-behaved server sends it: 150, the bytes on the data
        // connection, 226 (RefuseData's reply when the data connection does not open).
        void SendListing(std::string_view listing);

        // TLS on the control connection from now on (after a 234): the handshake runs at
        // once; false when the client does not complete it.
        bool StartTls();
        // PROT P or C: whether the data connections that follow speak TLS.
        void ProtectData(bool protect) { m_bProtectData = protect; }
        // The refusal of a data connection that could not be opened: 425, or the TLS
        // failure's own reply.
        void RefuseData();

        // Whether the client sends anything on the control connection within timeoutMs
        // (left unread, for the command loop).
        bool ControlHasInput(int timeoutMs) const { return ControlReadable(timeoutMs); }

        void Hang();          // answers nothing more until the client goes away
        void CloseControl();  // drops the control connection
        bool IsOpen() const { return m_nControl >= 0; }
        // Which of the sessions so far this is, from 1 in the order they were accepted.
        int Number() const { return m_nNumber; }
        ScriptedFtpServer& Server() { return m_server; }

    private:
        friend class ScriptedFtpServer;
        Session(ScriptedFtpServer& server, int control) : m_server(server), m_nControl(control) {}
        ~Session();
        // Bytes from the control connection, through TLS once it is on; 0 when it ended.
        std::size_t ReceiveControl(char* buffer, std::size_t count);
        bool ControlReadable(int timeoutMs) const;
        // Runs the data connection's handshake; false (with the reply RefuseData gives) when
        // it fails or does not resume the control connection's session.
        bool SecureData();

        ScriptedFtpServer& m_server;
        int m_nControl;
        int m_nDataListener = -1;
        int m_nData = -1;
        std::string m_strActiveHost;
        int m_nActivePort = 0;
        std::unique_ptr<ScriptedTlsEndpoint> m_pControlTls;
        std::unique_ptr<ScriptedTlsEndpoint> m_pDataTls;
        bool m_bProtectData = false;
        bool m_bDataAccepted = false;  // by DataSpeaksFirst, for OpenData
        std::string m_strDataRefusal;
        std::string m_strRenameFrom;
        int m_nNumber = 0;
    };
    using Handler = std::function<void(Session&, const std::string& argument)>;

    // Listens on 127.0.0.1, or on ::1 when ipv6 is true.
    explicit ScriptedFtpServer(bool ipv6 = false);
    ~ScriptedFtpServer();
    // Ends every session and waits for their threads: what the handlers use may go after it.
    void Stop();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    // "127.0.0.1:port" or "[::1]:port", the form of the server setting.
    std::string Address() const { return (m_bIpv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(m_nPort); }
    int Port() const { return m_nPort; }

    // Set before the client connects. Up to most sessions at once, each on its own thread; one
    // more is greeted "421 Too many connections." and closed.
    void ServeAtOnce(int most);
    void On(const std::string& verb, Handler handler);  // verb in capitals, e.g. "LIST"
    // The behaviour verb has out of the box, for a scripted handler that falls back on it.
    Handler BuiltIn(const std::string& verb) const;
    void OnGreeting(Handler handler);
    void SetListing(std::string listing);
    void SetFile(const std::string& name, std::string content);
    // Speaks TLS with certificate: AUTH TLS is answered 234 and the handshake follows, PBSZ
    // and PROT are taken, and (as vsftpd insists by default) a protected data connection
    // must resume the control connection's TLS session, else it is refused with a 522.
    void EnableTls(const TestCertificate& certificate);
    // Data connections handshake in a context of their own, so no session can be resumed.
    void ForgetSessionsOnDataConnections();
    // After EnableTls: key exchange over group alone, as vsftpd takes P-256 only.
    void TakeOnlyGroup(const char* group);
    // The handshakes so far whose client had to say hello twice (see TakeOnlyGroup).
    struct RetriedHellos {
        int control = 0;
        int data = 0;
    };
    RetriedHellos HellosRetried() const;
    // The address the active-mode data connection comes from (e.g. "127.0.0.2"; by default
    // the server's own).
    void SetActiveSource(std::string address);

    std::vector<std::string> Commands() const;  // every line received, CR LF removed
    // The same lines grouped by the read of the control connection they arrived in: lines
    // the client sent in one write (before any reply to the first of them) share a group.
    std::vector<std::vector<std::string>> CommandWrites() const;
    std::string StoredFile(const std::string& name) const;
    // Keeps content as what a STOR of name stored, for a handler that keeps other bytes than
    // it received.
    void Store(const std::string& name, std::string content);
    static std::string PortDigits(int port);    // "p1,p2" of a 227 reply

private:
    void Serve();
    void RunSession(int control, int number);
    void Dispatch(Session& session, const std::string& line, int read);
    void InstallDefaults();

    bool m_bIpv6;
    int m_nListener = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStopping{false};
    std::thread m_thread;
    std::atomic<int> m_nMostAtOnce{1};
    std::atomic<int> m_nOpenSessions{0};
    int m_nSessionsAccepted = 0;
    std::vector<std::thread> m_sessionThreads;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, Handler> m_handlers;
    std::map<std::string, Handler> m_builtIn;
    Handler m_greeting;
    std::string m_strListing;
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::string> m_stored;
    std::string m_strActiveSource;
    std::vector<std::string> m_commands;
    std::vector<int> m_commandReads;  // for each command, the number of the read it came in
    int m_nReads = 0;
    const TestCertificate* m_pCertificate = nullptr;
    std::unique_ptr<ScriptedTlsContext> m_pTls;
    std::unique_ptr<ScriptedTlsContext> m_pDataTls;  // set: data connections do not resume
    RetriedHellos m_retriedHellos;
};
