#include "platform/windows/shortcuts_hotkey.h"

#include <algorithm>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

constexpr wchar_t window_class_name[] = L"MurmeloHotkeys";

std::string describe(const Shortcut& shortcut) {
    return spell_shortcut(shortcut, {"Ctrl+", "Alt+", "Shift+", "Win+"});
}

}  // namespace

std::vector<UINT> hotkey_modifier_sets(const Shortcut& shortcut) {
    UINT base = MOD_NOREPEAT;
    if (shortcut.control) base |= MOD_CONTROL;
    if (shortcut.alt) base |= MOD_ALT;
    if (shortcut.shift) base |= MOD_SHIFT;
    if (shortcut.super) base |= MOD_WIN;
    std::vector<UINT> sets{base};
    if (!shortcut.whatever_else_is_held) return sets;
    for (UINT extra : {UINT{MOD_SHIFT}, UINT{MOD_WIN}, UINT{MOD_SHIFT | MOD_WIN}}) {
        const UINT set = base | extra;
        if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
    }
    return sets;
}

HotkeyShortcuts::HotkeyShortcuts()
    : m_window(window_class_name, win32::WindowKind::MessageOnly,
               [this](UINT message, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                   if (message != WM_HOTKEY) return std::nullopt;
                   on_hotkey(static_cast<int>(w));
                   return 0;
               }) {}

HotkeyShortcuts::~HotkeyShortcuts() {
    for (const auto& registration : m_registrations)
        for (int id : registration.ids) UnregisterHotKey(m_window.handle(), id);
}

void HotkeyShortcuts::on_hotkey(int id) {
    for (const auto& registration : m_registrations) {
        if (std::find(registration.ids.begin(), registration.ids.end(), id) ==
            registration.ids.end())
            continue;
        if (auto handler = m_handler) handler(registration.shortcut, ShortcutState::Pressed);
        return;
    }
}

void HotkeyShortcuts::set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) {
    m_handler = std::move(handler);
}

Result<void> HotkeyShortcuts::register_shortcut(const Shortcut& shortcut) {
    if (!m_window.handle()) return make_error("no window for hotkeys");
    if (is_registered(shortcut)) return make_error(describe(shortcut) + " is already registered");
    const bool letter = shortcut.key >= 'A' && shortcut.key <= 'Z';
    const bool digit = shortcut.key >= '0' && shortcut.key <= '9';
    if (!letter && !digit) return make_error("not a shortcut key");
    Registration registration{shortcut, {}};
    for (UINT modifiers : hotkey_modifier_sets(shortcut)) {
        const int id = m_next_id++;
        // Letters and digits are their own virtual keys.
        if (!RegisterHotKey(m_window.handle(), id, modifiers, static_cast<UINT>(shortcut.key))) {
            const DWORD code = GetLastError();
            for (int done : registration.ids) UnregisterHotKey(m_window.handle(), done);
            return Error{describe(shortcut) +
                         " is not available: " + win32::os_error(code).message};
        }
        registration.ids.push_back(id);
    }
    m_registrations.push_back(std::move(registration));
    return {};
}

Result<void> HotkeyShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                              [&](const Registration& r) { return r.shortcut == shortcut; });
    if (found == m_registrations.end())
        return make_error(describe(shortcut) + " is not registered");
    for (int id : found->ids) UnregisterHotKey(m_window.handle(), id);
    m_registrations.erase(found);
    return {};
}

bool HotkeyShortcuts::is_registered(const Shortcut& shortcut) const {
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [&](const Registration& r) { return r.shortcut == shortcut; });
}

}  // namespace murmelo::platform
