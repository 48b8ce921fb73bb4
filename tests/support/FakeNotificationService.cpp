/*
 * Runs a private message bus and answers desktop notification calls on it, so a test can see what
 * a program would have shown. The constructor starts the daemon, learns its address through a
 * pipe, connects, claims the service name and only then starts a thread that handles calls. That
 * thread appends to the received list under the mutex, and Received copies the list under the same
 * mutex. The destructor undoes this in reverse: thread, connection, daemon.
 */
#include "FakeNotificationService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <stdexcept>

namespace {
constexpr char kDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kService[] = "org.freedesktop.Notifications";

// A session bus that lets anyone on it talk to anyone, and starts no service by itself.
std::string BusConfig(const std::string& folder)
{
    // With unix:dir the daemon picks the socket's name inside the folder itself, which is why the
    // address has to be read back from its output.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir=" + folder + "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

const sd_bus_vtable* Vtable(sd_bus_message_handler_t notify, sd_bus_message_handler_t capabilities)
{
    // The table is static because sd-bus keeps referring to it after registration. It is filled on
    // the first call only, so handlers passed by a later call would be ignored; the one caller
    // passes the same pair each time.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    return kVtable;
}
}  // namespace

std::string FakeNotificationService::Unavailable()
{
    return access(kDaemon, X_OK) == 0 ? std::string() : std::string(kDaemon) + " is missing (scripts/setup.sh --test)";
}

FakeNotificationService::FakeNotificationService(bool readsMarkup) : m_bReadsMarkup(readsMarkup)
{
    WriteFile(m_folder / "bus.conf", BusConfig(m_folder.Path()));
    int addressPipe[2];
    if (pipe(addressPipe) != 0) throw std::runtime_error("pipe failed");
    m_daemon = fork();
    if (m_daemon == 0) {
        // The daemon prints its address to standard output, which from here on is the pipe.
        dup2(addressPipe[1], STDOUT_FILENO);
        // Its warnings (a root session bus cannot raise its file limit) are no test's output.
        const int log = open((m_folder / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) dup2(log, STDERR_FILENO);
        close(addressPipe[0]);
        const std::string config = "--config-file=" + (m_folder / "bus.conf");
        execl(kDaemon, kDaemon, config.c_str(), "--nofork", "--print-address", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit ends the child without running the test program's
        // exit handlers.
        _exit(127);
    }
    // The parent must drop its own write end, or a daemon that dies early would never produce end
    // of file and the read loop below would hang.
    close(addressPipe[1]);
    char buffer[512];
    std::string line;
    // The address may arrive in pieces, so reading goes on until a newline, end of file or an
    // error.
    for (ssize_t n; line.find('\n') == std::string::npos && (n = read(addressPipe[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    close(addressPipe[0]);
    m_strAddress = line.substr(0, line.find('\n'));
    if (m_strAddress.empty()) throw std::runtime_error("dbus-daemon gave no address");

    // Being marked as a bus client makes sd-bus introduce itself to the daemon on start, which it
    // must do before it can own a name.
    if (sd_bus_new(&m_pBus) < 0 || sd_bus_set_address(m_pBus, m_strAddress.c_str()) < 0 ||
        sd_bus_set_bus_client(m_pBus, 1) < 0 || sd_bus_start(m_pBus) < 0)
        throw std::runtime_error("cannot connect to the test's bus " + m_strAddress);
    // The object is registered before the name is requested, so whoever finds the name also finds
    // the methods behind it.
    if (sd_bus_add_object_vtable(m_pBus, &m_pSlot, "/org/freedesktop/Notifications", kService,
                                 Vtable(&FakeNotificationService::OnNotify, &FakeNotificationService::OnGetCapabilities),
                                 this) < 0 ||
        sd_bus_request_name(m_pBus, kService, 0) < 0)
        throw std::runtime_error("cannot offer the notification service");
    // Started last, since a bus connection must not be used by two threads at once: from here
    // until the join, only Serve touches m_pBus.
    m_thread = std::thread([this] { Serve(); });
}

FakeNotificationService::~FakeNotificationService()
{
    m_bStopping = true;
    if (m_thread.joinable()) m_thread.join();
    sd_bus_slot_unref(m_pSlot);
    sd_bus_flush_close_unref(m_pBus);
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        // Reaps the child so no zombie stays, and ensures the daemon has ended before m_folder is
        // destroyed.
        waitpid(m_daemon, nullptr, 0);
    }
}

std::vector<FakeNotificationService::Notification> FakeNotificationService::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void FakeNotificationService::Serve()
{
    // Bounds each wait to 50 ms, so an idle thread notices m_bStopping about that soon and the
    // destructor's join stays short.
    constexpr std::uint64_t kStepUs = 50'000;
    while (!m_bStopping) {
        const int processed = sd_bus_process(m_pBus, nullptr);
        if (processed < 0) return;
        // Waits only when nothing was processed; a positive result may mean more is queued, so the
        // loop goes straight round again.
        if (processed == 0) sd_bus_wait(m_pBus, kStepUs);
    }
}

int FakeNotificationService::OnNotify(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto& service = *static_cast<FakeNotificationService*>(self);
    const char* appName = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // Reads just the first five of the eight arguments in the signature; actions, hints and
    // timeout stay unread.
    const int read = sd_bus_message_read(message, "susss", &appName, &replaces, &icon, &summary, &body);
    if (read < 0) return read;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(service.m_mutex);
        // The pointers belong to the message, so the record keeps its own string copies. A call
        // that replaces an earlier notification is appended like a new one.
        service.m_received.push_back({appName, summary, body});
        // Taken after the append and under the lock, so ids run 1, 2, 3 and are never 0.
        id = static_cast<std::uint32_t>(service.m_received.size());
    }
    return sd_bus_reply_method_return(message, "u", id);
}

int FakeNotificationService::OnGetCapabilities(sd_bus_message* message, void* self, sd_bus_error*)
{
    const auto& service = *static_cast<FakeNotificationService*>(self);
    // For an array, sd-bus expects the element count ahead of the strings, so the 2 and the 1 must
    // match what follows.
    return service.m_bReadsMarkup ? sd_bus_reply_method_return(message, "as", 2, "body", "body-markup")
                                  : sd_bus_reply_method_return(message, "as", 1, "body");
}
