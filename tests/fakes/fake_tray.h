#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tray.h"

namespace murmelo::fakes {

class FakeTrayMenuItem final : public platform::TrayMenuItem {
public:
    FakeTrayMenuItem(std::string id, bool enabled);

    Result<void> set_enabled(bool enabled) override;

    const std::string& id() const { return m_id; }
    bool enabled() const { return m_enabled.load(); }

private:
    std::string m_id;
    std::atomic<bool> m_enabled;
};

// One tray icon; a second create fails, as there is nothing to remove the first.
class FakeTray final : public platform::Tray {
public:
    Result<std::vector<std::pair<std::string, std::shared_ptr<platform::TrayMenuItem>>>> create(
        platform::TrayDescription description) override;

    bool created() const;
    // The description as given, handlers included.
    std::optional<platform::TrayDescription> description() const;
    std::shared_ptr<FakeTrayMenuItem> item(std::string_view id) const;
    std::optional<bool> item_enabled(std::string_view id) const;

    // Like the user: only an existing, enabled item can be clicked. False when nothing ran.
    bool click_menu(std::string_view id);
    bool send_icon_event(const platform::TrayIconEvent& event);

    void fail_create(std::optional<std::string> error);

private:
    mutable std::mutex m_mutex;
    std::optional<platform::TrayDescription> m_description;
    std::vector<std::shared_ptr<FakeTrayMenuItem>> m_items;
    std::optional<std::string> m_create_failure;
};

}  // namespace murmelo::fakes
