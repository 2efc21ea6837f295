#include "fakes/fake_shortcuts.h"

#include <algorithm>
#include <utility>

namespace murmelo::fakes {

void FakeGlobalShortcuts::set_handler(
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

Result<void> FakeGlobalShortcuts::register_shortcut(const platform::Shortcut& shortcut) {
    std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_registered, shortcut) != m_registered.end()) {
        return Error{"the shortcut is already registered"};
    }
    if (std::ranges::find(m_taken, shortcut) != m_taken.end()) {
        return Error{"the shortcut is taken by another program"};
    }
    m_registered.push_back(shortcut);
    return {};
}

Result<void> FakeGlobalShortcuts::unregister_shortcut(const platform::Shortcut& shortcut) {
    std::lock_guard lock(m_mutex);
    auto it = std::ranges::find(m_registered, shortcut);
    if (it == m_registered.end()) return Error{"the shortcut is not registered"};
    m_registered.erase(it);
    return {};
}

bool FakeGlobalShortcuts::is_registered(const platform::Shortcut& shortcut) const {
    std::lock_guard lock(m_mutex);
    return std::ranges::find(m_registered, shortcut) != m_registered.end();
}

std::vector<platform::Shortcut> FakeGlobalShortcuts::registered() const {
    std::lock_guard lock(m_mutex);
    return m_registered;
}

bool FakeGlobalShortcuts::has_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

bool FakeGlobalShortcuts::press(const platform::Shortcut& shortcut, platform::ShortcutState state) {
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (std::ranges::find(m_registered, shortcut) == m_registered.end()) return false;
        handler = m_handler;
    }
    if (!handler) return false;
    handler(shortcut, state);
    return true;
}

void FakeGlobalShortcuts::set_taken_by_other_program(const platform::Shortcut& shortcut,
                                                     bool taken) {
    std::lock_guard lock(m_mutex);
    std::erase(m_taken, shortcut);
    if (taken) m_taken.push_back(shortcut);
}

}  // namespace murmelo::fakes
