#pragma once

#include <optional>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "core/jpeg.h"
#include "platform/capture.h"

namespace murmelo::app {

inline constexpr int frame_quality = 84;
// 4:2:0 is a third faster to encode and a third smaller than 4:4:4 on busy screens; dark-on-light
// text keeps its edges because they live in the luma plane (figures in tests/bench/README.md).
inline constexpr jpeg::Chroma frame_chroma = jpeg::Chroma::Subsampled420;

// The monitor pictures show: the first one marked primary, else the first one.
std::optional<platform::MonitorRecord> capture_monitor(const std::vector<platform::MonitorRecord>& monitors);

// What capture_frame answers: the primary monitor as a Base64 JPEG, or the previous picture's
// text again while the backend can tell that the monitor still shows it. One call at a time per
// state (capture_frame holds its lock).
Result<std::string> capture_frame_text(platform::ScreenCapture& screen, CaptureState& state);

CommandTable capture_commands();

}  // namespace murmelo::app
