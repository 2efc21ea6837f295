#include "platform/windows/pointer_presses_hook.h"

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {

struct HookPointerPresses::Watch {
    std::function<void(std::function<void()>)> post;
    std::function<void(PhysicalPosition)> handler;  // touched on the UI thread only
    std::atomic<bool> active{true};
    std::thread thread;
    DWORD thread_id = 0;
};

namespace {

// The hook procedure gets no context; the hook's thread keeps its watch here.
thread_local std::shared_ptr<HookPointerPresses::Watch> hook_watch;

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM l) {
    if (code == HC_ACTION && hook_watch) {
        const auto& event = *reinterpret_cast<const MSLLHOOKSTRUCT*>(l);
        // Only hand the press on: the system waits for this function on every mouse event.
        if (auto position = pointer_press_position(message, event)) {
            hook_watch->post([watch = hook_watch, at = *position] {
                if (watch->active && watch->handler) watch->handler(at);
            });
        }
    }
    return CallNextHookEx(nullptr, code, message, l);
}

// The hook thread: installs the hook, says whether that worked, and runs its own message loop
// (the system calls the hook from it) until told to quit.
void run_hook(std::shared_ptr<HookPointerPresses::Watch> watch,
              std::promise<Result<void>> started) {
    hook_watch = watch;
    watch->thread_id = GetCurrentThreadId();
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, GetModuleHandleW(nullptr), 0);
    if (!hook) {
        started.set_value(Error{"cannot watch mouse presses: " + win32::last_error().message});
        hook_watch.reset();
        return;
    }
    // The queue exists once the thread has asked for a message; quitting relies on it.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    started.set_value({});
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    UnhookWindowsHookEx(hook);
    hook_watch.reset();
}

}  // namespace

std::optional<PhysicalPosition> pointer_press_position(WPARAM message,
                                                       const MSLLHOOKSTRUCT& event) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            return PhysicalPosition{event.pt.x, event.pt.y};
        default:
            return std::nullopt;
    }
}

HookPointerPresses::HookPointerPresses(std::function<void(std::function<void()>)> post)
    : m_post(std::move(post)) {}

HookPointerPresses::~HookPointerPresses() { unwatch(); }

Result<void> HookPointerPresses::watch(std::function<void(PhysicalPosition)> handler) {
    if (m_watch) {
        m_watch->handler = std::move(handler);
        return {};
    }
    auto watch = std::make_shared<Watch>();
    watch->post = m_post;
    watch->handler = std::move(handler);
    std::promise<Result<void>> started;
    auto result = started.get_future();
    watch->thread = std::thread(run_hook, watch, std::move(started));
    auto outcome = result.get();
    if (!outcome) {
        watch->thread.join();
        return outcome;
    }
    m_watch = std::move(watch);
    return {};
}

void HookPointerPresses::unwatch() {
    if (!m_watch) return;
    auto watch = std::exchange(m_watch, nullptr);
    // Presses already posted find the watch inactive and are dropped.
    watch->active = false;
    watch->handler = nullptr;
    PostThreadMessageW(watch->thread_id, WM_QUIT, 0, 0);
    watch->thread.join();
}

}  // namespace murmelo::platform
