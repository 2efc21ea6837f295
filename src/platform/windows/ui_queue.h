#pragma once

#include <windows.h>

#include <functional>
#include <memory>

namespace murmelo::platform {

// Work posted from any thread, run by the message loop of the thread that made the queue.
// Work posted after the queue is gone is dropped. Make and destroy it on that thread.
class UiQueue {
public:
    UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;
    ~UiQueue();

    // Callable from any thread, and after the queue is gone (then it does nothing).
    std::function<void(std::function<void()>)> poster() const;
    // Whether the queue's window could be made; without it posted work never runs.
    bool ready() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace murmelo::platform
