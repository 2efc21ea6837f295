#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::platform {

struct Shortcut {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    char key = 0;  // an upper-case letter or digit
    // Also fires while Shift or Super (beyond those named) or a lock key is down: an emergency
    // shortcut must work whatever else is held, by the user or by a remote peer.
    bool whatever_else_is_held = false;
    bool operator==(const Shortcut&) const = default;
};

// How one desktop spells a shortcut: each modifier's name with its separator, then the key.
struct ShortcutSpelling {
    std::string_view control;
    std::string_view alt;
    std::string_view shift;
    std::string_view super;
    bool lower_case_key = false;
};

std::string spell_shortcut(const Shortcut& shortcut, const ShortcutSpelling& spelling);

enum class ShortcutState { Pressed, Released };

// System-wide shortcuts. The handler is installed once and receives every registered shortcut.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    virtual void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) = 0;
    // Fails when the shortcut is already registered or taken by another program.
    virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
    virtual Result<void> unregister_shortcut(const Shortcut& shortcut) = 0;
    virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

}  // namespace murmelo::platform
