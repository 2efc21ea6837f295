#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/shortcuts.h"

namespace murmelo::platform {

// Human-readable form of a shortcut, for example "Ctrl+Alt+S".
std::string describe_shortcut(const Shortcut& shortcut);

// Global shortcuts with XGrabKey on the root window of GDK's X11 display, grabbed once for
// every combination of the NumLock and CapsLock modifiers so that lock keys do not matter.
// Key events reach a GDK filter on the root window, so the handler runs on the UI thread.
// Every call belongs on the UI thread, after gtk_init.
class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    X11GlobalShortcuts();
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override;
    Result<void> register_shortcut(const Shortcut& shortcut) override;
    Result<void> unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace murmelo::platform
