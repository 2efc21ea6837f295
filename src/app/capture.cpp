#include "app/capture.h"

#include <algorithm>
#include <span>
#include <string>

#include "app/access.h"

namespace murmelo::app {
namespace {

CommandResult capture_frame(App& app) {
    auto capture = app.state.capture.lock();
    auto text = capture_frame_text(app.platform.capture, *capture);
    if (!text)
        return Error{text.error()};
    return CommandValue::string(std::move(*text));
}

CommandResult list_monitors(App& app) {
    auto monitors = app.platform.capture.monitors();
    if (!monitors)
        return Error{monitors.error()};
    auto list = nlohmann::json::array();
    for (std::size_t index = 0; index < monitors->size(); ++index) {
        const auto& monitor = (*monitors)[index];
        list.push_back({index, "Monitor " + std::to_string(index + 1), monitor.width, monitor.height});
    }
    return CommandValue(std::move(list));
}

bool set_default_monitor(App& app, std::uint64_t index) {
    auto monitors = app.platform.capture.monitors();
    if (!monitors || index >= monitors->size())
        return false;
    return app.settings.write(settings_file::default_monitor, std::to_string(index)).has_value();
}

}  // namespace

std::optional<platform::MonitorRecord> capture_monitor(const std::vector<platform::MonitorRecord>& monitors) {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    if (primary != monitors.end())
        return *primary;
    if (monitors.empty())
        return std::nullopt;
    return monitors.front();
}

Result<std::string> capture_frame_text(platform::ScreenCapture& screen, CaptureState& state) {
    auto monitors = screen.monitors();
    if (!monitors)
        return Error{monitors.error()};
    auto monitor = capture_monitor(*monitors);
    if (!monitor)
        return Error{"monitor not found"};

    auto& last = state.last;
    const bool same_monitor = last && last->monitor_id == monitor->id && last->width == monitor->width &&
                              last->height == monitor->height && last->x == monitor->x && last->y == monitor->y;
    const platform::ScreenLook look = screen.look(*monitor);
    if (look.change == platform::ScreenChange::Unchanged && same_monitor)
        return last->text;
    // The look above has started a new watch; whatever this capture gives is the picture it
    // watches over, and a failure leaves none. The kept text's buffer serves the next one.
    std::string kept = last ? std::move(last->text) : std::string();
    last.reset();

    // The encoder writes the text and the copy kept for an unchanged screen as the bands come
    // out, and starts on the top rows while the backend still reads the rest. Room for a frame
    // like the last one saves growing the text on the way.
    std::string text;
    text.reserve(kept.size() + kept.size() / 8);
    std::string* const texts[] = {&text, &kept};
    // Bands the look saw nothing drawn on keep the last frame's bytes: neither read from the
    // screen nor encoded again.
    bool partial = false;
    auto take = [&](std::span<const platform::RowSpan> changed) -> Result<void> {
        const auto wanted = state.encoder.rows_to_encode(monitor->width, monitor->height, frame_quality,
                                                         frame_chroma, changed);
        partial = wanted.size() != 1 || wanted.front().top != 0 || wanted.front().bottom < monitor->height;
        auto encode = [&](const ImageView& frame, const RowSource& rows) -> Result<void> {
            return state.encoder.encode_base64(frame, frame_quality, frame_chroma, rows, texts, changed);
        };
        return screen.capture_arriving(*monitor, encode, wanted);
    };
    auto captured = take(same_monitor ? std::span<const platform::RowSpan>(look.rows) : platform::all_rows);
    // A part of the screen read on the last frame's terms fails when the monitor has moved since:
    // the whole of it is read once more.
    if (!captured && partial)
        captured = take(platform::all_rows);
    if (!captured)
        return Error{captured.error()};
    last = CaptureState::LastFrame{monitor->id, monitor->width, monitor->height, monitor->x, monitor->y,
                                   std::move(kept)};
    return text;
}

CommandTable capture_commands() {
    return {
        // The index is checked but not used: pictures always show the primary monitor.
        // Capturing takes a moment per frame: off the UI thread.
        command(
            "capture_frame", RunsOn::Blocking, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.optional_unsigned_integer("monitor")); },
            [](App& app, const Caller&, const std::optional<std::uint64_t>&) { return capture_frame(app); }),
        command("list_monitors", RunsOn::Blocking, Access::service_page(Refusal::NotAllowed),
                [](App& app, const Caller&) { return list_monitors(app); }),
        command("get_default_monitor", RunsOn::Settings, Access::service_page(Refusal::Zero),
                [](App& app, const Caller&) -> CommandResult {
                    return CommandValue(app.settings.read_default_monitor());
                }),
        command(
            "set_default_monitor", RunsOn::Settings, Access::service_page(Refusal::False),
            [](const ArgReader& args) { return arguments(args.unsigned_integer("monitor")); },
            [](App& app, const Caller&, std::uint64_t monitor) -> CommandResult {
                return CommandValue(set_default_monitor(app, monitor));
            }),
    };
}

}  // namespace murmelo::app
