#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/input.h"

namespace murmelo::platform {

// Synthetic input through XTest on a connection of its own, used by one thread only.
// - The primary display is the primary monitor of x11_monitors.h; pointer positions are
//   relative to its top-left corner.
// - Buttons 0/1/2 are X buttons 1/2/3; wheel notches are clicks of buttons 4/5 (up/down) and
//   6/7 (left/right).
// - Virtual keys press the key at the same physical position (by XKB key name), whatever the
//   layout maps there.
// - Text is typed by binding each character to a free key code for the moment of typing; the
//   key codes get their old meaning back afterwards.
// X errors on the connection never end the process (see x11_error_trap.h). Keys and buttons
// still down when the injector is destroyed are released.
class X11InputInjector final : public InputInjector {
public:
    // An empty name means $DISPLAY.
    static Result<std::unique_ptr<X11InputInjector>> create(const std::string& display_name = {});
    ~X11InputInjector() override;
    X11InputInjector(const X11InputInjector&) = delete;
    X11InputInjector& operator=(const X11InputInjector&) = delete;

    Result<PhysicalSize> primary_display_size() override;
    Result<void> inject(std::span<const InputEvent> events, std::stop_token stop) override;

private:
    struct Impl;
    explicit X11InputInjector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace murmelo::platform
