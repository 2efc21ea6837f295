#include "fakes/fake_pointer_presses.h"

#include <utility>

namespace murmelo::fakes {

Result<void> FakePointerPresses::watch(std::function<void(platform::PhysicalPosition)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    return {};
}

void FakePointerPresses::unwatch() {
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
}

bool FakePointerPresses::watching() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

bool FakePointerPresses::press(platform::PhysicalPosition at) {
    std::function<void(platform::PhysicalPosition)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler) return false;
    handler(at);
    return true;
}

}  // namespace murmelo::fakes
