#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/pointer_presses.h"

namespace murmelo::platform {

// The position of a low-level mouse event when it is a button press (any button), else nullopt.
std::optional<PhysicalPosition> pointer_press_position(WPARAM message, const MSLLHOOKSTRUCT& event);

// A low-level mouse hook (WH_MOUSE_LL): the system calls it for every press before any window or
// grab sees it. The hook lives on a thread of its own with its own message loop, because the
// system waits for the hook's thread on every mouse event: a busy UI thread must never delay the
// user's mouse. Presses reach the handler through `post`, on the UI thread.
class HookPointerPresses final : public PointerPresses {
public:
    explicit HookPointerPresses(std::function<void(std::function<void()>)> post);
    ~HookPointerPresses() override;
    HookPointerPresses(const HookPointerPresses&) = delete;
    HookPointerPresses& operator=(const HookPointerPresses&) = delete;

    Result<void> watch(std::function<void(PhysicalPosition)> handler) override;
    void unwatch() override;

    struct Watch;

private:
    std::function<void(std::function<void()>)> m_post;
    std::shared_ptr<Watch> m_watch;
};

}  // namespace murmelo::platform
