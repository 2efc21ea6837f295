#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/linux/portal_bus.h"
#include "platform/shortcuts.h"

namespace murmelo {
class WorkerPool;
}

namespace murmelo::platform {

inline constexpr const char* portal_global_shortcuts = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* no_global_shortcut_portal =
    "this desktop offers no global-shortcut portal";
// The last part of the portal session's path, the same in every run: a desktop that keeps the
// user's choice of keys per session (KDE) finds it again.
inline constexpr const char* shortcuts_session_token = "murmelo_shortcuts";

// The shortcut as the desktop's shortcut triggers write it: modifiers CTRL, ALT, SHIFT, LOGO and
// the key's keysym name, joined by "+" ("CTRL+ALT+s").
std::string portal_trigger(const Shortcut& shortcut);
// The name the shortcut is bound under in the portal session ("ctrl-alt-s").
std::string portal_shortcut_id(const Shortcut& shortcut);

// Global shortcuts through the desktop portal's GlobalShortcuts interface, for Wayland sessions,
// where an X client sees keys only while one of its windows has the focus.
// The portal binds a session's shortcuts once, and binding may wait for the user in a dialog of
// the desktop's, so a change is made on a worker of its own: the session is closed and made
// again with the shortcuts now registered. register_shortcut answers at once; what the desktop
// turns down later is reported through `report` and the shortcut counts as unregistered then.
// When the desktop refuses global shortcuts later or fails at them (a bind turned down, the
// session closed by the desktop), the shortcuts go to `fallback` from then on (X11's, which still
// sees keys while an X client has the focus), and `report` says so once.
// Activations arrive on the default main context, so the handler runs on the UI thread. Every
// call belongs on the UI thread.
class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    struct Options {
        // Named in the description the desktop shows beside each shortcut.
        std::string application;
        // Problems found after register_shortcut returned; called on the UI thread.
        std::function<void(std::string_view message)> report;
        // Makes the shortcuts that take over; called once at most, on the UI thread.
        std::function<std::unique_ptr<GlobalShortcuts>()> fallback = {};
    };

    // Fails with no_global_shortcut_portal when the desktop's portal lacks the interface, or
    // with the reason no portal answers.
    static Result<std::unique_ptr<PortalGlobalShortcuts>> create(std::shared_ptr<PortalBus> bus,
                                                                 Options options);
    ~PortalGlobalShortcuts() override;
    PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
    PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

    void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override;
    Result<void> register_shortcut(const Shortcut& shortcut) override;
    Result<void> unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) const override;

private:
    struct State;
    struct Binder;
    PortalGlobalShortcuts();
    void rebind();

    std::shared_ptr<State> m_state;
    std::shared_ptr<Binder> m_binder;
    std::unique_ptr<WorkerPool> m_worker;
    std::unique_ptr<PortalSignalSubscription> m_activated;
    std::unique_ptr<PortalSignalSubscription> m_deactivated;
};

}  // namespace murmelo::platform
