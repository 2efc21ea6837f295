#include "fakes/fake_tray.h"

#include <functional>

namespace murmelo::fakes {

FakeTrayMenuItem::FakeTrayMenuItem(std::string id, bool enabled)
    : m_id(std::move(id)), m_enabled(enabled) {}

Result<void> FakeTrayMenuItem::set_enabled(bool enabled) {
    m_enabled.store(enabled);
    return {};
}

Result<std::vector<std::pair<std::string, std::shared_ptr<platform::TrayMenuItem>>>>
FakeTray::create(platform::TrayDescription description) {
    std::lock_guard lock(m_mutex);
    if (m_create_failure) return Error{*m_create_failure};
    if (m_description) return Error{"the tray icon already exists"};

    std::vector<std::pair<std::string, std::shared_ptr<platform::TrayMenuItem>>> items;
    for (const auto& entry : description.menu) {
        if (entry.id.empty()) continue;
        auto item = std::make_shared<FakeTrayMenuItem>(entry.id, entry.enabled);
        m_items.push_back(item);
        items.emplace_back(entry.id, std::move(item));
    }
    m_description = std::move(description);
    return items;
}

bool FakeTray::created() const {
    std::lock_guard lock(m_mutex);
    return m_description.has_value();
}

std::optional<platform::TrayDescription> FakeTray::description() const {
    std::lock_guard lock(m_mutex);
    return m_description;
}

std::shared_ptr<FakeTrayMenuItem> FakeTray::item(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items) {
        if (item->id() == id) return item;
    }
    return nullptr;
}

std::optional<bool> FakeTray::item_enabled(std::string_view id) const {
    auto found = item(id);
    if (!found) return std::nullopt;
    return found->enabled();
}

bool FakeTray::click_menu(std::string_view id) {
    auto found = item(id);
    if (!found || !found->enabled()) return false;
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_description->on_menu;
    }
    if (!handler) return false;
    handler(found->id());
    return true;
}

bool FakeTray::send_icon_event(const platform::TrayIconEvent& event) {
    std::function<void(const platform::TrayIconEvent&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_description) handler = m_description->on_icon;
    }
    if (!handler) return false;
    handler(event);
    return true;
}

void FakeTray::fail_create(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_create_failure = std::move(error);
}

}  // namespace murmelo::fakes
