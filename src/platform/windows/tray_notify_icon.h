#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications.h"
#include "platform/tray.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {

// The notification-area icon (Shell_NotifyIconW, version 4) with its menu. Left clicks go to
// the icon handler; the right button opens the menu, whose choices go to the menu handler. A
// hidden window of the UI thread receives the icon's messages; every call belongs there.
class NotifyIconTray final : public Tray {
public:
    NotifyIconTray();
    ~NotifyIconTray() override;
    NotifyIconTray(const NotifyIconTray&) = delete;
    NotifyIconTray& operator=(const NotifyIconTray&) = delete;

    Result<std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>>> create(
        TrayDescription description) override;

    // A balloon on the icon (Windows 10 and 11 show it as a toast).
    Result<void> show_balloon(const std::string& title, const std::string& body);

    // The window that receives the icon's callback messages, and that message, for tests.
    HWND window() const { return m_window.handle(); }
    static constexpr UINT callback_message = WM_APP + 1;
    HMENU menu() const { return m_menu; }

private:
    class Item;
    std::optional<LRESULT> handle(UINT message, WPARAM w, LPARAM l);
    void show_menu();
    bool add_icon();
    NOTIFYICONDATAW icon_data() const;

    win32::MessageWindow m_window;
    HMENU m_menu = nullptr;
    HICON m_icon = nullptr;
    bool m_added = false;
    UINT m_taskbar_created = 0;
    TrayDescription m_description;
    std::vector<std::string> m_item_ids;  // menu command id − 1 → item id
};

// Desktop notifications as balloons on the program's tray icon.
class BalloonNotifications final : public Notifications {
public:
    explicit BalloonNotifications(NotifyIconTray& tray) : m_tray(tray) {}
    Result<void> show(const std::string& title, const std::string& body) override;

private:
    NotifyIconTray& m_tray;
};

}  // namespace murmelo::platform
