#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/notifications.h"

namespace murmelo::platform {

// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus).
// show() waits for the notification server's answer, as libnotify only offers that.
class LibnotifyNotifications final : public Notifications {
public:
    // Initialises libnotify with the application name unless it already is initialised.
    explicit LibnotifyNotifications(const std::string& app_name = "Talvora");
    ~LibnotifyNotifications() override;
    LibnotifyNotifications(const LibnotifyNotifications&) = delete;
    LibnotifyNotifications& operator=(const LibnotifyNotifications&) = delete;

    Result<void> show(const std::string& title, const std::string& body) override;

private:
    bool m_initialised = false;
    bool m_owns_initialisation = false;
    // Whether the server reads markup in bodies; asked once, on the first successful query.
    std::optional<bool> m_body_markup;
};

}  // namespace murmelo::platform
