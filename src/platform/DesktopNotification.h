#pragma once

#include <string>

// Shows a notification on the user's desktop through the session bus's
// org.freedesktop.Notifications service. False, and nothing shown or said, when there is no
// session bus or nobody there shows notifications: a run without a desktop is no failure.
bool NotifyDesktop(const std::string& appName, const std::string& summary, const std::string& body);
