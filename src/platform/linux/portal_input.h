#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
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

// Synthetic input through the RemoteDesktop portal. The session, and with it the desktop's
// permission dialog, starts when control begins and is closed when it ends, so every control
// session asks once; pointer positions become pixels of the shared monitor's stream. Without a
// session every event is refused with the reason there is none. While control lasts the session
// is lent to capture through `share`, when there is one.
class PortalInputInjector final : public InputInjector {
public:
    using SessionStarter = std::function<Result<std::unique_ptr<PortalSession>>(
        const PortalSession::Options&, std::stop_token)>;

    PortalInputInjector(SessionStarter start_session, Result<KeyboardLayout> layout,
                        std::shared_ptr<PortalSessionShare> share = nullptr);
    ~PortalInputInjector() override;

    Result<PhysicalSize> primary_display_size() override;
    Result<void> inject(std::span<const InputEvent> events, std::stop_token stop) override;
    Result<void> begin_control(std::stop_token stop, ControlEnded ended) override;
    void end_control() override;

private:
    Result<PortalSession*> session();
    void release_held();
    void close_session();
    // Failures also go to standard error, said once until input works again; every text the
    // layout cannot type is said.
    enum class Repeat { Once, Always };
    void report(const std::string& error, Repeat repeat);
    Result<void> inject_one(PortalSession& session, const InputEvent& event, std::stop_token stop);

    SessionStarter m_start_session;
    Result<KeyboardLayout> m_layout;
    std::shared_ptr<PortalSessionShare> m_share;
    std::shared_ptr<PortalSession> m_session;
    std::string m_failure = "remote control has not started";
    std::optional<std::string> m_reported;
    std::vector<std::int32_t> m_keys_down;
    std::vector<std::int32_t> m_buttons_down;
};

}  // namespace murmelo::platform
