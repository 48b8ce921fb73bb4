/*
 * Runs a scriptable FTP server inside the test process. A server thread accepts control
 * connections; RunSession cuts what an admitted client sends into lines, and Dispatch records a
 * line and runs the handler registered for its verb, which answers through the Session. A transfer
 * takes two steps: PASV, EPSV, PORT or EPRT prepares the data connection, and a later LIST, RETR
 * or STOR opens it with OpenData, including the TLS handshake after PROT P. Test and session
 * threads share handlers, files and the command record under m_mutex, which is not recursive, so
 * handlers are copied out and called with it unlocked.
 */
#include "support/ScriptedFtpServer.h"
#include "support/TestCertificate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <utility>
#include <stdexcept>

namespace {

// Bounds how long the accept loop, the command loop and Hang take to notice m_bStopping, and so
// how long Stop waits for an idle session.
constexpr int kPollStepMs = 50;
// Limits the wait for a passive client to connect, and in ReceiveAllData the silence between two
// pieces of data, not the length of the whole transfer.
constexpr int kDataWaitMs = 10000;

// Room for either address family, with the length of the one in use, since bind and connect want
// the exact size. Zeroed at the start, so fields AddressOf does not set stay 0.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int Family() const { return storage.ss_family; }
    sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&storage); }
};

// An IPv4 or IPv6 address given as text.
SocketAddress AddressOf(const std::string& host, int port)
{
    SocketAddress address;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof v6;
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &v4.sin_addr);
        address.length = sizeof v4;
    }
    return address;
}

// Returns a listening socket that the caller must close, and sets port to the one the system
// chose. On failure it closes its own descriptor before throwing, so nothing leaks.
int ListenOn(const std::string& host, int& port)
{
    // Port 0 asks the system for a free port, so servers in parallel tests do not collide;
    // getsockname below then overwrites address with the real one.
    SocketAddress address = AddressOf(host, 0);
    const int fd = socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address.storage;
    if (fd < 0 || bind(fd, address.Raw(), address.length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, address.Raw(), &length) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("the scripted FTP server cannot listen");
    }
    port = address.Family() == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in&>(address.storage).sin_port);
    return fd;
}

// Also true when the peer has closed or the socket has an error, because poll reports those
// unasked; the read that follows then returns 0 or fails. A negative fd is ignored by poll, so the
// call waits out timeoutMs and returns false.
bool Readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

// Sets the descriptor to -1, so a second call does nothing and cannot close a number the system
// has since given to something else.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

// --- Session -------------------------------------------------------------------------------

ScriptedFtpServer::Session::~Session()
{
    // The TLS endpoints were built on the descriptors, so they go first, while the descriptors are
    // still open.
    m_pDataTls.reset();
    m_pControlTls.reset();
    CloseFd(m_nData);
    CloseFd(m_nDataListener);
    CloseFd(m_nControl);
}

// Goes through TLS once StartTls has set m_pControlTls, else straight to the socket. A failed send
// closes the control connection, which turns IsOpen false and so ends the loop in RunSession;
// handlers need not check for it.
void ScriptedFtpServer::Session::Send(std::string_view raw)
{
    if (m_pControlTls) {
        if (m_nControl >= 0 && !m_pControlTls->Send(raw))
            CloseControl();
        return;
    }
    while (m_nControl >= 0 && !raw.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // departed client into an error instead of a SIGPIPE, which would end the test process.
        const ssize_t sent = send(m_nControl, raw.data(), raw.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            CloseFd(m_nControl);
            return;
        }
        raw.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void ScriptedFtpServer::Session::Reply(int code, const std::string& text)
{
    Send(std::to_string(code) + " " + text + "\r\n");
}

int ScriptedFtpServer::Session::ListenForData()
{
    // Drops whatever an earlier PASV or PORT prepared, and clears the active port, so the latest
    // of these commands decides which way OpenData goes.
    CloseFd(m_nData);
    CloseFd(m_nDataListener);
    m_nActivePort = 0;
    int port = 0;
    m_nDataListener = ListenOn(m_server.m_bIpv6 ? "::1" : "127.0.0.1", port);
    return port;
}

// Only notes the target; the connection is made in OpenData, when the transfer command comes.
// Closing the listener matters, because OpenData prefers a listener over an active target.
void ScriptedFtpServer::Session::ConnectDataTo(const std::string& host, int port)
{
    CloseFd(m_nData);
    CloseFd(m_nDataListener);
    m_strActiveHost = host;
    m_nActivePort = port;
}

bool ScriptedFtpServer::Session::DataSpeaksFirst(int timeoutMs)
{
    // When no connection arrives the listener stays open, so OpenData can still accept a late one.
    // This wait and the one for the first bytes each get the full timeoutMs, so the call can last
    // up to about twice that.
    if (m_nDataListener < 0 || !Readable(m_nDataListener, timeoutMs))
        return false;
    CloseFd(m_nData);
    m_nData = accept4(m_nDataListener, nullptr, nullptr, SOCK_CLOEXEC);
    CloseFd(m_nDataListener);
    // Set even if the client then stays silent: the connection is already taken from the listener,
    // and OpenData must use this one. The bytes are left unread for the TLS handshake or the
    // handler.
    m_bDataAccepted = m_nData >= 0;
    return m_bDataAccepted && Readable(m_nData, timeoutMs);
}

bool ScriptedFtpServer::Session::OpenData()
{
    // Takes over the connection DataSpeaksFirst accepted and clears the flag in the same step, so
    // the next transfer opens a fresh one.
    if (std::exchange(m_bDataAccepted, false))
        return SecureData();
    CloseFd(m_nData);
    if (m_nDataListener >= 0) {
        if (Readable(m_nDataListener, kDataWaitMs))
            m_nData = accept4(m_nDataListener, nullptr, nullptr, SOCK_CLOEXEC);
        // A listener serves one transfer. Another transfer command without a new PASV or EPSV
        // finds neither a listener nor an active port and gets false; an active target, in
        // contrast, stays set and is connected to again.
        CloseFd(m_nDataListener);
        return m_nData >= 0 && SecureData();
    }
    if (m_nActivePort == 0)
        return false;
    std::string source;
    {
        // Copied under the lock, which is released before connecting, since connect may block and
        // the test may call SetActiveSource meanwhile.
        std::lock_guard lock(m_server.m_mutex);
        source = m_server.m_strActiveSource;
    }
    // Port 0 leaves the source port to the system. The source must be of the same family as the
    // target, or bind fails and the transfer is refused.
    SocketAddress from = AddressOf(source, 0);
    SocketAddress to = AddressOf(m_strActiveHost, m_nActivePort);
    m_nData = socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(m_nData, from.Raw(), from.length) != 0 ||
        connect(m_nData, to.Raw(), to.length) != 0) {
        CloseFd(m_nData);
        return false;
    }
    return SecureData();
}

// Does nothing but clear the last refusal unless PROT P is on. Otherwise it handshakes on m_nData,
// and on failure leaves the connection closed and the reply for RefuseData in m_strDataRefusal.
bool ScriptedFtpServer::Session::SecureData()
{
    m_pDataTls.reset();
    m_strDataRefusal.clear();
    if (!m_bProtectData)
        return true;
    // With the control connection's own context a client can resume its session; the separate one
    // from ForgetSessionsOnDataConnections makes that impossible, which leads to the "session
    // reuse required" refusal below.
    const ScriptedTlsContext& context = m_server.m_pDataTls ? *m_server.m_pDataTls : *m_server.m_pTls;
    m_pDataTls = std::make_unique<ScriptedTlsEndpoint>(context, m_nData);
    // Counted before the outcome is judged, so a handshake that fails or is refused afterwards
    // still shows in HellosRetried.
    if (m_pDataTls->HelloRetried()) {
        std::lock_guard lock(m_server.m_mutex);
        ++m_server.m_retriedHellos.data;
    }
    if (m_pDataTls->Failed())
        m_strDataRefusal = "522 SSL connection failed.";
    else if (!m_pDataTls->Resumed())
        m_strDataRefusal = "522 SSL connection failed: session reuse required.";
    if (m_strDataRefusal.empty())
        return true;
    m_pDataTls.reset();
    CloseFd(m_nData);
    return false;
}

void ScriptedFtpServer::Session::RefuseData()
{
    // m_strDataRefusal already holds the code and text, so this uses Send and adds only the line
    // end; Reply would put a second code in front.
    Send((m_strDataRefusal.empty() ? "425 Cannot open data connection." : m_strDataRefusal) + "\r\n");
}

// The handshake runs on the session's thread before this returns, so the next command is read
// through TLS. A failure closes the control connection, which lets the AUTH handler ignore the
// result.
bool ScriptedFtpServer::Session::StartTls()
{
    m_pControlTls = std::make_unique<ScriptedTlsEndpoint>(*m_server.m_pTls, m_nControl);
    if (m_pControlTls->HelloRetried()) {
        std::lock_guard lock(m_server.m_mutex);
        ++m_server.m_retriedHellos.control;
    }
    if (!m_pControlTls->Failed())
        return true;
    m_pControlTls.reset();
    CloseControl();
    return false;
}

std::size_t ScriptedFtpServer::Session::ReceiveControl(char* buffer, std::size_t count)
{
    if (m_pControlTls)
        return m_pControlTls->Receive(buffer, count);
    // An error counts as the end of the connection, like an orderly close: both give 0, on which
    // RunSession and Hang stop.
    const ssize_t received = recv(m_nControl, buffer, count, 0);
    return received > 0 ? static_cast<std::size_t>(received) : 0;
}

bool ScriptedFtpServer::Session::ControlReadable(int timeoutMs) const
{
    // TLS may have read more from the socket than it has handed out. Such bytes are invisible to
    // poll, so without the first test a command already received could wait until the client sent
    // more.
    return (m_pControlTls && m_pControlTls->HasBufferedInput()) || Readable(m_nControl, timeoutMs);
}

bool ScriptedFtpServer::Session::SendData(std::string_view bytes)
{
    if (m_pDataTls)
        return m_nData >= 0 && m_pDataTls->Send(bytes);
    while (m_nData >= 0 && !bytes.empty()) {
        const ssize_t sent = send(m_nData, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The descriptor is left open on failure; the handler still ends the connection with
        // CloseData or ResetData.
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Makes an empty send report false too when there is no data connection.
    return m_nData >= 0;
}

std::string ScriptedFtpServer::Session::ReceiveAllData()
{
    return ReceiveDataFor(kDataWaitMs);
}

bool ScriptedFtpServer::Session::DataHasInput(int timeoutMs) const
{
    return m_nData >= 0 && ((m_pDataTls && m_pDataTls->HasBufferedInput()) || Readable(m_nData, timeoutMs));
}

std::string ScriptedFtpServer::Session::ReceiveDataFor(int timeoutMs)
{
    std::string bytes;
    char buffer[65536];
    // The timeout starts anew for each piece. With timeoutMs 200, pieces 150 ms apart are all
    // collected, while a pause of 250 ms ends the call with what has come so far. The client's
    // close ends it at once, with a count of 0.
    while (DataHasInput(timeoutMs)) {
        const ssize_t count = m_pDataTls ? static_cast<ssize_t>(m_pDataTls->Receive(buffer, sizeof buffer))
                                         : recv(m_nData, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

void ScriptedFtpServer::Session::CloseData()
{
    // Shuts TLS down while the socket can still carry it, so the client can tell a finished
    // transfer from a cut one. ResetData skips this step.
    if (m_pDataTls && m_nData >= 0)
        m_pDataTls->Shutdown();
    m_pDataTls.reset();
    CloseFd(m_nData);
}

void ScriptedFtpServer::Session::SendListing(std::string_view listing)
{
    // The 150 goes out before the data connection is accepted or made, so a client that waits for
    // it before starting its TLS handshake is not left stuck.
    Reply(150, "Here comes the listing.");
    if (!OpenData()) {
        RefuseData();
        return;
    }
    SendData(listing);
    CloseData();
    Reply(226, "Listing sent.");
}

void ScriptedFtpServer::Session::ResetData()
{
    if (m_nData >= 0) {
        // Lingering switched on with a time of 0 makes close drop unsent data and send a reset.
        const linger reset{1, 0};
        setsockopt(m_nData, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    m_pDataTls.reset();
    CloseFd(m_nData);
}

// Reads and discards what the client sends, because that is how its going away is noticed. These
// bytes never reach Dispatch, so they do not appear in Commands.
void ScriptedFtpServer::Session::Hang()
{
    char buffer[4096];
    while (m_nControl >= 0 && !m_server.m_bStopping) {
        if (!ControlReadable(kPollStepMs))
            continue;
        if (ReceiveControl(buffer, sizeof buffer) == 0)
            CloseFd(m_nControl);
    }
}

void ScriptedFtpServer::Session::CloseControl()
{
    m_pControlTls.reset();
    CloseFd(m_nControl);
}

// --- Server --------------------------------------------------------------------------------

ScriptedFtpServer::ScriptedFtpServer(bool ipv6)
    : m_bIpv6(ipv6), m_strActiveSource(ipv6 ? "::1" : "127.0.0.1")
{
    // The socket listens before the constructor returns, so a client may connect at once and waits
    // in the queue until Serve accepts it.
    m_nListener = ListenOn(m_strActiveSource, m_nPort);
    InstallDefaults();
    // Taken before the test can call On, so BuiltIn keeps giving the original behaviour. The
    // thread starts last, when the handlers and the greeting are in place.
    m_builtIn = m_handlers;
    m_thread = std::thread([this] { Serve(); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // Serve polls the listener, so its thread must have ended before the descriptor is closed.
    Stop();
    CloseFd(m_nListener);
}

void ScriptedFtpServer::Stop()
{
    m_bStopping = true;
    // The accept thread is joined first because it alone adds to m_sessionThreads; after that the
    // list can be walked without a lock. A handler still running finishes before its thread is
    // joined. The joinable checks allow a second call, as when a test stops the server before
    // destroying it.
    if (m_thread.joinable()) m_thread.join();
    for (std::thread& session : m_sessionThreads)
        if (session.joinable()) session.join();
}

void ScriptedFtpServer::ServeAtOnce(int most)
{
    m_nMostAtOnce = most;
}

void ScriptedFtpServer::On(const std::string& verb, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier handler and counts from the next command on; a handler already running
    // is a copy and goes on undisturbed.
    m_handlers[verb] = std::move(handler);
}

ScriptedFtpServer::Handler ScriptedFtpServer::BuiltIn(const std::string& verb) const
{
    // Needs no lock: m_builtIn is filled in the constructor before the thread starts and not
    // changed afterwards. The verbs EnableTls adds are not in it, so for "AUTH" the result is an
    // empty Handler, which must not be called.
    const auto found = m_builtIn.find(verb);
    return found == m_builtIn.end() ? Handler() : found->second;
}

void ScriptedFtpServer::OnGreeting(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_greeting = std::move(handler);
}

void ScriptedFtpServer::SetListing(std::string listing)
{
    std::lock_guard lock(m_mutex);
    m_strListing = std::move(listing);
}

void ScriptedFtpServer::SetFile(const std::string& name, std::string content)
{
    std::lock_guard lock(m_mutex);
    m_files[name] = std::move(content);
}

void ScriptedFtpServer::EnableTls(const TestCertificate& certificate)
{
    std::lock_guard lock(m_mutex);
    // Only the address is kept, and ForgetSessionsOnDataConnections reads through it later, so the
    // certificate must live at least until then.
    m_pCertificate = &certificate;
    m_pTls = std::make_unique<ScriptedTlsContext>(certificate);
    m_handlers["AUTH"] = [](Session& s, const std::string& mechanism) {
        if (mechanism != "TLS") {
            s.Reply(504, "AUTH TLS only.");
            return;
        }
        // The 234 must leave in the clear, before StartTls sends everything through TLS.
        s.Reply(234, "Proceed with negotiation.");
        s.StartTls();
    };
    m_handlers["PBSZ"] = [](Session& s, const std::string&) { s.Reply(200, "PBSZ set to 0."); };
    m_handlers["PROT"] = [](Session& s, const std::string& level) {
        // Any level but "P" turns protection off. The choice is read when a data connection is
        // opened, so it may come before or after PASV.
        s.ProtectData(level == "P");
        s.Reply(200, "PROT now " + std::string(level == "P" ? "Private." : "Clear."));
    };
}

void ScriptedFtpServer::ForgetSessionsOnDataConnections()
{
    // Needs EnableTls first, which supplies the certificate.
    std::lock_guard lock(m_mutex);
    // Another context with the same certificate: its handshakes cannot take up the
    // control connection's session.
    m_pDataTls = std::make_unique<ScriptedTlsContext>(*m_pCertificate);
}

void ScriptedFtpServer::TakeOnlyGroup(const char* group)
{
    std::lock_guard lock(m_mutex);
    m_pTls->TakeOnlyGroup(group);
}

ScriptedFtpServer::RetriedHellos ScriptedFtpServer::HellosRetried() const
{
    std::lock_guard lock(m_mutex);
    return m_retriedHellos;
}

void ScriptedFtpServer::SetActiveSource(std::string address)
{
    std::lock_guard lock(m_mutex);
    m_strActiveSource = std::move(address);
}

std::vector<std::string> ScriptedFtpServer::Commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::vector<std::string>> ScriptedFtpServer::CommandWrites() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::vector<std::string>> writes;
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        // Consecutive commands with the same read number form a group. Reads 1, 1, 2 for USER,
        // PASS, PWD give {USER, PASS} and {PWD}.
        if (i == 0 || m_commandReads[i] != m_commandReads[i - 1])
            writes.emplace_back();
        writes.back().push_back(m_commands[i]);
    }
    return writes;
}

void ScriptedFtpServer::Store(const std::string& name, std::string content)
{
    std::lock_guard lock(m_mutex);
    m_stored[name] = std::move(content);
}

std::string ScriptedFtpServer::StoredFile(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_stored.find(name);
    return found == m_stored.end() ? std::string() : found->second;
}

std::string ScriptedFtpServer::PortDigits(int port)
{
    // The high and low byte of the port: 50021 gives "195,101", since 195 * 256 + 101 = 50021.
    return std::to_string(port / 256) + "," + std::to_string(port % 256);
}

void ScriptedFtpServer::Serve()
{
    while (!m_bStopping) {
        if (!Readable(m_nListener, kPollStepMs))
            continue;
        const int control = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0)
            continue;
        // Counted before the limit is checked, so a refused connection uses up a number: with two
        // sessions open and a limit of 2, the third client gets the 421 and the next one admitted
        // is number 4.
        const int number = ++m_nSessionsAccepted;
        if (m_nMostAtOnce == 1) {
            // Runs on the accept thread itself, so a further client is not refused but waits in
            // the listen queue until this session ends.
            RunSession(control, number);
        } else if (m_nOpenSessions >= m_nMostAtOnce) {
            static constexpr char kRefusal[] = "421 Too many connections.\r\n";
            // sizeof counts the closing zero byte, which must not be sent. The result does not
            // matter, as the connection is closed next.
            [[maybe_unused]] const ssize_t sent = send(control, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL);
            close(control);
        } else {
            // Raised here and not in the new thread, so the next accept already counts this
            // session even if its thread has not started.
            ++m_nOpenSessions;
            m_sessionThreads.emplace_back([this, control, number] {
                RunSession(control, number);
                --m_nOpenSessions;
            });
        }
    }
}

void ScriptedFtpServer::RunSession(int control, int number)
{
    Session session(*this, control);
    session.m_nNumber = number;
    Handler greeting;
    {
        std::lock_guard lock(m_mutex);
        greeting = m_greeting;
    }
    greeting(session, "");

    std::string pending;
    char buffer[4096];
    while (session.IsOpen() && !m_bStopping) {
        if (!session.ControlReadable(kPollStepMs))
            continue;
        const std::size_t count = session.ReceiveControl(buffer, sizeof buffer);
        if (count == 0)
            break;
        // One read may bring several lines or part of one; the rest stays in pending. "PWD\r\nCW"
        // followed by "D /a\r\n" gives PWD with the first read's number and "CWD /a" with the
        // second's.
        pending.append(buffer, static_cast<std::size_t>(count));
        int read = 0;
        {
            std::lock_guard lock(m_mutex);
            read = ++m_nReads;
        }
        std::size_t end;
        // IsOpen is checked again for each line, so lines sent along after QUIT are neither
        // recorded nor answered.
        while (session.IsOpen() && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            Dispatch(session, line, read);
        }
    }
}

void ScriptedFtpServer::Dispatch(Session& session, const std::string& line, int read)
{
    const std::size_t space = line.find(' ');
    // Without a space, space is npos and the whole line is the verb. "cwd /a b" runs the CWD
    // handler with "/a b", while Commands keeps the line as it was sent.
    std::string verb = line.substr(0, space);
    for (char& c : verb)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the handler runs, so a test sees the command even while its handler
        // hangs. m_commandReads grows in step, as CommandWrites pairs the two by index.
        m_commands.push_back(line);
        m_commandReads.push_back(read);
        const auto found = m_handlers.find(verb);
        if (found != m_handlers.end())
            handler = found->second;
    }
    if (handler)
        handler(session, argument);
    else
        session.Reply(502, "Command not implemented.");
}

void ScriptedFtpServer::InstallDefaults()
{
    using S = Session;
    m_greeting = [](S& s, const std::string&) { s.Reply(220, "Scripted server ready."); };
    m_handlers["USER"] = [](S& s, const std::string&) { s.Reply(331, "Password required."); };
    m_handlers["PASS"] = [](S& s, const std::string& password) {
        if (password == "secret")
            s.Reply(230, "Logged in.");
        else
            s.Reply(530, "Login incorrect.");
    };
    m_handlers["TYPE"] = [](S& s, const std::string&) { s.Reply(200, "Type set."); };
    m_handlers["PWD"] = [](S& s, const std::string&) {
        s.Send("257 \"/\" is the current directory.\r\n");
    };
    m_handlers["CWD"] = [](S& s, const std::string&) { s.Reply(250, "OK."); };
    m_handlers["MKD"] = [](S& s, const std::string& path) {
        s.Send("257 \"" + path + "\" created.\r\n");
    };
    m_handlers["RMD"] = [](S& s, const std::string&) { s.Reply(250, "Removed."); };
    m_handlers["DELE"] = [](S& s, const std::string&) { s.Reply(250, "Deleted."); };
    m_handlers["EPSV"] = [](S& s, const std::string&) {
        const int port = s.ListenForData();
        s.Send("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
    };
    m_handlers["PASV"] = [](S& s, const std::string&) {
        const int port = s.ListenForData();
        s.Send("227 Entering Passive Mode (127,0,0,1," + PortDigits(port) + ").\r\n");
    };
    m_handlers["EPRT"] = [](S& s, const std::string& argument) {
        // |1|host|port|
        const std::size_t hostBegin = argument.find('|', 1) + 1;
        const std::size_t hostEnd = argument.find('|', hostBegin);
        s.ConnectDataTo(argument.substr(hostBegin, hostEnd - hostBegin),
                        std::stoi(argument.substr(hostEnd + 1)));
        s.Reply(200, "EPRT command successful.");
    };
    m_handlers["PORT"] = [](S& s, const std::string& argument) {
        int n[6] = {};
        std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4],
                    &n[5]);
        s.ConnectDataTo(std::to_string(n[0]) + "." + std::to_string(n[1]) + "." +
                            std::to_string(n[2]) + "." + std::to_string(n[3]),
                        n[4] * 256 + n[5]);
        s.Reply(200, "PORT command successful.");
    };
    m_handlers["LIST"] = [](S& s, const std::string&) {
        std::string listing;
        {
            std::lock_guard lock(s.Server().m_mutex);
            listing = s.Server().m_strListing;
        }
        s.SendListing(listing);
    };
    // Serves what SetFile gave, not what STOR kept: the two live in separate maps, so an upload
    // cannot be fetched back with this handler. The content is copied so that the lock is not held
    // during the transfer.
    m_handlers["RETR"] = [](S& s, const std::string& name) {
        std::string content;
        {
            std::lock_guard lock(s.Server().m_mutex);
            const auto found = s.Server().m_files.find(name);
            if (found == s.Server().m_files.end()) {
                s.Reply(550, "No such file.");
                return;
            }
            content = found->second;
        }
        s.Reply(150, "Opening data connection.");
        if (!s.OpenData()) {
            s.RefuseData();
            return;
        }
        s.SendData(content);
        s.CloseData();
        s.Reply(226, "Transfer complete.");
    };
    m_handlers["STOR"] = [](S& s, const std::string& name) {
        s.Reply(150, "Ok to send data.");
        if (!s.OpenData()) {
            s.RefuseData();
            return;
        }
        std::string content = s.ReceiveAllData();
        s.CloseData();
        // Stored before the 226, so once the client has that reply StoredFile gives the new
        // content. Store takes the lock itself, so it must not be held here.
        s.Server().Store(name, std::move(content));
        s.Reply(226, "Transfer complete.");
    };
    // A rename moves a stored file to its new name, over any file of that name.
    m_handlers["RNFR"] = [](S& s, const std::string& name) {
        std::lock_guard lock(s.Server().m_mutex);
        if (!s.Server().m_stored.contains(name)) {
            s.Reply(550, "No such file.");
            return;
        }
        s.m_strRenameFrom = name;
        s.Reply(350, "Ready for RNTO.");
    };
    m_handlers["RNTO"] = [](S& s, const std::string& name) {
        std::lock_guard lock(s.Server().m_mutex);
        auto& stored = s.Server().m_stored;
        const auto found = stored.find(s.m_strRenameFrom);
        if (found == stored.end()) {
            s.Reply(503, "RNFR first.");
            return;
        }
        // Taken out and erased before the new name is written: renaming "a" to "a" keeps the file,
        // whereas erasing last would lose it.
        std::string content = std::move(found->second);
        stored.erase(found);
        stored[name] = std::move(content);
        s.m_strRenameFrom.clear();
        s.Reply(250, "Renamed.");
    };
    m_handlers["NOOP"] = [](S& s, const std::string&) { s.Reply(200, "NOOP ok."); };
    // A transfer handler runs to its end before the next command is read, so an abort
    // always finds the transfer over.
    m_handlers["ABOR"] = [](S& s, const std::string&) { s.Reply(225, "No transfer to abort."); };
    m_handlers["QUIT"] = [](S& s, const std::string&) {
        // The reply must precede the close, after which Send does nothing.
        s.Reply(221, "Goodbye.");
        s.CloseControl();
    };
}
