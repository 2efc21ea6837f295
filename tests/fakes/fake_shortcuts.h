#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/shortcuts.h"

namespace murmelo::fakes {

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
public:
    void set_handler(
        std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler) override;
    Result<void> register_shortcut(const platform::Shortcut& shortcut) override;
    Result<void> unregister_shortcut(const platform::Shortcut& shortcut) override;
    bool is_registered(const platform::Shortcut& shortcut) const override;

    std::vector<platform::Shortcut> registered() const;
    bool has_handler() const;
    // Delivers only registered shortcuts, as the system would. False when nothing ran.
    bool press(const platform::Shortcut& shortcut,
               platform::ShortcutState state = platform::ShortcutState::Pressed);
    void set_taken_by_other_program(const platform::Shortcut& shortcut, bool taken);

private:
    mutable std::mutex m_mutex;
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> m_handler;
    std::vector<platform::Shortcut> m_registered;
    std::vector<platform::Shortcut> m_taken;
};

}  // namespace murmelo::fakes
