#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include "TempDir.h"

// A session bus of the test's own (dbus-daemon, started by the constructor and stopped by the
// destructor) with a notification service on it that records every notification it is sent,
// as a desktop's would show it. Throws std::runtime_error when the bus cannot be started.
class FakeNotificationService {
public:
    struct Notification {
        std::string appName;
        std::string summary;
        std::string body;
    };

    // Empty when dbus-daemon can run here, else why not (for GTEST_SKIP).
    static std::string Unavailable();

    // readsMarkup: the service says it reads markup in a body ("body-markup").
    explicit FakeNotificationService(bool readsMarkup = false);
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_strAddress; }
    std::vector<Notification> Received() const;

private:
    static int OnNotify(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnGetCapabilities(sd_bus_message* message, void* self, sd_bus_error* error);
    void Serve();

    bool m_bReadsMarkup;
    TempDir m_folder;
    pid_t m_daemon = -1;
    std::string m_strAddress;
    sd_bus* m_pBus = nullptr;
    sd_bus_slot* m_pSlot = nullptr;
    std::atomic<bool> m_bStopping{false};
    mutable std::mutex m_mutex;
    std::vector<Notification> m_received;
    std::thread m_thread;
};
