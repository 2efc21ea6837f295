#include "platform/windows/ui_queue.h"

#include <deque>
#include <mutex>
#include <utility>

namespace murmelo::platform {

struct UiQueue::State {
    std::mutex mutex;
    HWND window = nullptr;  // null once the queue is gone
    std::deque<std::function<void()>> work;
};

namespace {

constexpr UINT run_posted = WM_APP + 1;
constexpr const wchar_t* class_name = L"MurmeloUiQueue";

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == run_posted) {
        auto* state = reinterpret_cast<UiQueue::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // One message per post: take one piece of work, so a long queue leaves room for input.
        std::function<void()> next;
        {
            std::lock_guard lock(state->mutex);
            if (state->work.empty()) return 0;
            next = std::move(state->work.front());
            state->work.pop_front();
        }
        if (next) next();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace

UiQueue::UiQueue() : m_state(std::make_shared<State>()) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class);  // fails harmlessly when a second queue registers it again
    // A message-only window: no display needed, never shown, not enumerated.
    HWND window = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, m_state.get());
    std::lock_guard lock(m_state->mutex);
    m_state->window = window;
}

UiQueue::~UiQueue() {
    HWND window = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        window = std::exchange(m_state->window, nullptr);
        m_state->work.clear();
    }
    if (window) DestroyWindow(window);
}

bool UiQueue::ready() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->window != nullptr;
}

std::function<void(std::function<void()>)> UiQueue::poster() const {
    return [weak = std::weak_ptr<State>(m_state)](std::function<void()> work) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (!state->window) return;
        state->work.push_back(std::move(work));
        PostMessageW(state->window, run_posted, 0, 0);
    };
}

}  // namespace murmelo::platform
