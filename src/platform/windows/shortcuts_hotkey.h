#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "core/result.h"
#include "platform/shortcuts.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {

// The RegisterHotKey modifier sets one shortcut needs: its own, and for an emergency shortcut
// also each with Shift and Windows added (lock keys never matter to hotkeys). MOD_NOREPEAT on all.
std::vector<UINT> hotkey_modifier_sets(const Shortcut& shortcut);

// System-wide hotkeys delivered to a message-only window of the UI thread, so the handler runs
// there. Windows reports presses only. Every call belongs on the UI thread.
class HotkeyShortcuts final : public GlobalShortcuts {
public:
    HotkeyShortcuts();
    ~HotkeyShortcuts() override;
    HotkeyShortcuts(const HotkeyShortcuts&) = delete;
    HotkeyShortcuts& operator=(const HotkeyShortcuts&) = delete;

    void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override;
    Result<void> register_shortcut(const Shortcut& shortcut) override;
    Result<void> unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) const override;

private:
    struct Registration {
        Shortcut shortcut;
        std::vector<int> ids;
    };
    void on_hotkey(int id);

    win32::MessageWindow m_window;
    int m_next_id = 1;
    std::vector<Registration> m_registrations;
    std::function<void(const Shortcut&, ShortcutState)> m_handler;
};

}  // namespace murmelo::platform
