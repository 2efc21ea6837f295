#pragma once

#include <functional>
#include <mutex>

#include "platform/pointer_presses.h"

namespace murmelo::fakes {

class FakePointerPresses final : public platform::PointerPresses {
public:
    Result<void> watch(std::function<void(platform::PhysicalPosition)> handler) override;
    void unwatch() override;

    bool watching() const;
    // A press somewhere on the screen; false when nobody watches.
    bool press(platform::PhysicalPosition at);

private:
    mutable std::mutex m_mutex;
    std::function<void(platform::PhysicalPosition)> m_handler;
};

}  // namespace murmelo::fakes
