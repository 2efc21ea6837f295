#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/input.h"
#include "platform/linux/portal_session.h"

namespace murmelo::platform {

// The evdev key at the physical position a virtual key names (the X key code minus 8, the
// position rule the X11 backend follows by XKB key name); nullopt for keys no keyboard has.
std::optional<std::int32_t> evdev_key_code(std::uint16_t virtual_key);
// BTN_LEFT, BTN_MIDDLE, BTN_RIGHT for buttons 0, 1, 2.
std::optional<std::int32_t> evdev_button_code(std::uint8_t button);

// The keysyms some key of a keyboard layout produces, at any level. The compositor types a
// keysym only when its layout has a key for it and drops others without a word, so text is
// checked against this first.
class KeyboardLayout {
public:
    // The XKB layout by RMLVO names; empty names take libxkbcommon's defaults (XKB_DEFAULT_*).
    static Result<KeyboardLayout> from_names(const std::string& layout, const std::string& variant);
    // The layout the desktop types with: GNOME's first input source where GNOME's settings are
    // installed, else the defaults.
    static Result<KeyboardLayout> of_desktop();

    bool produces(std::uint32_t keysym) const { return m_keysyms.contains(keysym); }
    const std::string& name() const { return m_name; }

private:
    std::set<std::uint32_t> m_keysyms;
    std::string m_name;
};

// The keysyms that type `text` on `layout`, one per character; fails on the first character the
// layout cannot produce, naming it.
Result<std::vector<std::uint32_t>> keysyms_for_text(std::string_view text,
                                                    const KeyboardLayout& layout);

// Synthetic input through the RemoteDesktop portal. The session (and with it the desktop's
// permission dialog) starts with the first event; pointer positions are pixels of the shared
// monitor's stream. A refused or ended session is reported on every call, and not asked for
// again before `retry_after` has passed, so a peer's moves do not put the dialog up over and over.
class PortalInputInjector final : public InputInjector {
public:
    using SessionStarter = std::function<Result<std::unique_ptr<PortalSession>>()>;
    static constexpr auto retry_after = std::chrono::seconds(30);

    PortalInputInjector(SessionStarter start_session, Result<KeyboardLayout> layout);
    ~PortalInputInjector() override;

    Result<PhysicalSize> primary_display_size() override;
    Result<void> inject(std::span<const InputEvent> events, std::stop_token stop) override;

private:
    Result<PortalSession*> session();
    bool forget_ended_session();
    // Failures go to standard error: the input thread does not report them further. A session
    // that cannot start is said once until input works again.
    enum class Repeat { Once, Always };
    void report(const std::string& error, Repeat repeat);
    Result<void> inject_one(PortalSession& session, const InputEvent& event, std::stop_token stop);

    SessionStarter m_start_session;
    Result<KeyboardLayout> m_layout;
    std::unique_ptr<PortalSession> m_session;
    std::optional<std::string> m_failure;
    std::chrono::steady_clock::time_point m_failed_at{};
    std::optional<std::string> m_reported;
    std::vector<std::int32_t> m_keys_down;
    std::vector<std::int32_t> m_buttons_down;
};

}  // namespace murmelo::platform
