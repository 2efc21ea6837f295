#pragma once

#include <functional>

#include "core/result.h"
#include "platform/geometry.h"

namespace murmelo::platform {

// Presses of any mouse button anywhere on the screen, seen even while another program (or a
// remote peer's held button) has the pointer grabbed, so that no grab can hide a press on the
// program's own Stop button. UI thread only; the handler runs on the UI thread with the pointer's
// position in physical screen pixels.
class PointerPresses {
public:
    virtual ~PointerPresses() = default;
    virtual Result<void> watch(std::function<void(PhysicalPosition)> handler) = 0;
    virtual void unwatch() = 0;
};

}  // namespace murmelo::platform
