#pragma once

#include <memory>
#include <mutex>

#include "platform/capture.h"

namespace murmelo::platform {

// Monitors from XRandR and pictures of the root window through MIT-SHM (plain GetImage when
// the server cannot share memory with us). Keeps its own X connection and one shared-memory
// segment between calls. The monitor list is read again when the server announces a change;
// what was drawn is recorded with DAMAGE for the looks.
class X11ScreenCapture final : public ScreenCapture {
public:
    X11ScreenCapture();
    ~X11ScreenCapture() override;

    Result<std::vector<MonitorRecord>> monitors() override;
    Result<void> capture(const MonitorRecord& monitor, const FrameUser& use) override;
    // Reads the monitor's wanted rows through shared memory, top to bottom: a first piece of about
    // an eighth, then the rest while `use` starts on the top.
    Result<void> capture_arriving(const MonitorRecord& monitor, const ArrivingFrameUser& use,
                                  std::span<const RowSpan> wanted) override;
    // The rows are those DAMAGE reported.
    ScreenLook look(const MonitorRecord& monitor) override;

    struct Connection;

private:

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace murmelo::platform
