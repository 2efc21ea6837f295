#pragma once

#include <memory>
#include <mutex>

#include "platform/capture.h"

namespace murmelo::platform {

// Monitors from XRandR and pictures of the root window through MIT-SHM (plain GetImage when
// the server cannot share memory with us). Keeps its own X connection and one shared-memory
// segment between calls; what the monitors are is asked afresh every time.
class X11ScreenCapture final : public ScreenCapture {
public:
    X11ScreenCapture();
    ~X11ScreenCapture() override;

    Result<std::vector<MonitorRecord>> monitors() override;
    Result<void> capture(const MonitorRecord& monitor, const FrameUser& use) override;

    struct Connection;

private:

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace murmelo::platform
