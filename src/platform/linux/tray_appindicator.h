#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/tray.h"

namespace murmelo::platform {

// A StatusNotifierItem through libayatana-appindicator, with a GTK menu exported over
// com.canonical.dbusmenu. Without a StatusNotifierWatcher on the session bus the indicator
// waits for one (and falls back to a GtkStatusIcon where an XEmbed tray exists).
//
// Clicks: ayatana's item answers only SecondaryActivate and Scroll. The StatusNotifierItem
// Activate call that hosts send for a primary (left) click is taken here and reported as
// TrayIconEvent{Click, Left, Released}; SecondaryActivate (middle click) as {Click, Middle,
// Released}. Hosts that open the menu on a left click themselves never send Activate.
class LinuxTray final : public Tray {
public:
    LinuxTray();
    ~LinuxTray() override;
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // Once per object, on the UI thread, after gtk_init.
    Result<std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>>> create(
        TrayDescription description) override;

    // The D-Bus object path ayatana exports the item under, for a given tray identifier.
    static std::string item_object_path(std::string_view id);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace murmelo::platform
