#include "platform/DesktopNotification.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace {
// A notification service that does not answer must not hold the run's end up for long.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;
// The service's own choice of how long the notification stays.
constexpr std::int32_t kServerDefaultExpiry = -1;

// Whether the service reads markup in a body (its "body-markup" capability); nullopt when
// nobody answers for the service.
std::optional<bool> ReadsBodyMarkup(sd_bus* bus)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "GetCapabilities", &error, &reply, "");
    sd_bus_error_free(&error);
    if (called < 0) return std::nullopt;
    bool markup = false;
    if (sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* capability = nullptr;
        while (sd_bus_message_read(reply, "s", &capability) > 0)
            if (std::strcmp(capability, "body-markup") == 0) markup = true;
    }
    sd_bus_message_unref(reply);
    return markup;
}

// A file name may hold "<" or "&": where the body is read as markup, they are written as
// entities, so the text shows as it is.
std::string AsMarkupText(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else escaped += c;
    }
    return escaped;
}
}  // namespace

bool NotifyDesktop(const std::string& appName, const std::string& summary, const std::string& body)
{
    sd_bus* bus = nullptr;
    // $DBUS_SESSION_BUS_ADDRESS, else the bus in $XDG_RUNTIME_DIR, as a desktop session has.
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    const std::optional<bool> markup = ReadsBodyMarkup(bus);
    if (!markup) {
        sd_bus_flush_close_unref(bus);
        return false;
    }
    const std::string shownBody = *markup ? AsMarkupText(body) : body;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const int result = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                          appName.c_str(), std::uint32_t{0}, "marovinde", summary.c_str(),
                                          shownBody.c_str(), 0, 0, kServerDefaultExpiry);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}
