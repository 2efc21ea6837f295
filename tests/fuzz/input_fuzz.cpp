// Remote input: page messages are translated and executed against the recording injector, then
// everything is released. Nothing the injector records is out of range, a key or button is never
// released unless it was pressed, the executor's lists match what the injector saw, and after
// release_all() nothing is held.
//
// Input: one message per line; an empty line ends a batch; a line "!" is a stop: once as many
// events as messages before it in the batch have gone out, the batch is told to stop and, as the
// input thread does, everything is released; after the stop only releases may go out. A first
// line "@<width>x<height>" sets the primary display size.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "app/input.h"
#include "core/text.h"
#include "fakes/fake_input.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace murmelo;

// What the injector's events leave pressed, replayed from its record.
class PressedState {
public:
    explicit PressedState(platform::PhysicalSize display) : m_display(display) {}

    void replay(const std::vector<platform::InputEvent>& events) {
        for (; m_seen < events.size(); ++m_seen)
            std::visit([this](const auto& event) { check(event); }, events[m_seen]);
    }
    // From the event at `index` on, a stop keeps presses back but lets every release through, so
    // a release may come for a press that never went out (releasing what is up changes nothing).
    void releases_may_exceed_presses_from(std::size_t index) { m_lenient_from = index; }
    void strict_again() { m_lenient_from.reset(); }

    void check(const platform::PointerMove& move) {
        FUZZ_CHECK(move.x >= 0 && move.x <= 1 && move.y >= 0 && move.y <= 1);
        const auto x = platform::display_pixel(move.x, m_display.width);
        const auto y = platform::display_pixel(move.y, m_display.height);
        FUZZ_CHECK(x >= 0 && static_cast<std::uint32_t>(x) < m_display.width);
        FUZZ_CHECK(y >= 0 && static_cast<std::uint32_t>(y) < m_display.height);
    }
    void check(const platform::PointerButton& button) {
        FUZZ_CHECK(button.button <= 2);
        auto& presses = m_buttons[button.button];
        if (button.down) {
            ++presses;
        } else if (presses == 0 && lenient()) {
            m_buttons.erase(button.button);
        } else {
            FUZZ_CHECK(presses > 0);
            if (--presses == 0) m_buttons.erase(button.button);
        }
    }
    void check(const platform::Wheel& wheel) {
        FUZZ_CHECK(wheel.notches != 0 && wheel.notches >= -10 && wheel.notches <= 10);
    }
    void check(const platform::VirtualKey& key) {
        FUZZ_CHECK(key.code >= 0x01 && key.code <= 0xFE);
        // A repeated key-down is auto-repeat; one key-up releases the key.
        if (key.down)
            m_keys.insert(key.code);
        else
            FUZZ_CHECK(m_keys.erase(key.code) == 1 || lenient());
    }
    void check(const platform::UnicodeText& text) {
        const auto characters = text::count_scalar_values(text.text);
        FUZZ_CHECK(characters && *characters >= 1 && *characters <= 64);
        // No C0 controls, DEL or C1 controls (C2 80..C2 9F in UTF-8).
        for (std::size_t i = 0; i < text.text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text.text[i]);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
            if (byte == 0xC2 && i + 1 < text.text.size())
                FUZZ_CHECK(static_cast<unsigned char>(text.text[i + 1]) > 0x9F);
        }
    }

    // The executor's lists say exactly what the injector holds.
    void check_matches(const app::InputExecutor& executor) const {
        std::set<std::uint16_t> keys(executor.held_keys().begin(), executor.held_keys().end());
        FUZZ_CHECK(keys.size() == executor.held_keys().size());
        FUZZ_CHECK(keys == m_keys);
        std::map<std::uint8_t, int> buttons;
        for (auto button : executor.held_buttons()) ++buttons[button];
        FUZZ_CHECK(buttons == m_buttons);
        FUZZ_CHECK(executor.holds_anything() == !(m_keys.empty() && m_buttons.empty()));
    }

    bool holds_anything() const { return !m_keys.empty() || !m_buttons.empty(); }

private:
    bool lenient() const { return m_lenient_from && m_seen >= *m_lenient_from; }

    platform::PhysicalSize m_display;
    std::size_t m_seen = 0;
    std::optional<std::size_t> m_lenient_from;
    std::set<std::uint16_t> m_keys;
    std::map<std::uint8_t, int> m_buttons;
};

std::optional<platform::PhysicalSize> display_size(std::string_view line) {
    if (!line.starts_with('@')) return std::nullopt;
    const char* at = line.data() + 1;
    const char* end = line.data() + line.size();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    auto parsed = std::from_chars(at, end, width);
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != 'x') return std::nullopt;
    parsed = std::from_chars(parsed.ptr + 1, end, height);
    if (parsed.ec != std::errc() || width == 0 || height == 0 || width > 16384 || height > 16384)
        return std::nullopt;
    return platform::PhysicalSize{width, height};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = fuzz::split_lines(fuzz::as_text(data, size));
    fakes::FakeInputInjector injector;
    platform::PhysicalSize display{1920, 1080};
    if (!lines.empty()) {
        if (auto chosen = display_size(lines.front())) {
            display = *chosen;
            injector.set_primary_display_size(display);
            lines.erase(lines.begin());
        }
    }

    app::InputExecutor executor(injector);
    PressedState pressed(display);
    std::vector<std::string> batch;
    std::optional<std::size_t> stop_after;
    auto run = [&] {
        std::stop_source stop;
        std::size_t seen = 0;
        bool stopped = false;
        injector.after_each_event([&](const platform::InputEvent& event) {
            if (stopped) {
                // Only releases may follow a stop.
                const auto* key = std::get_if<platform::VirtualKey>(&event);
                const auto* button = std::get_if<platform::PointerButton>(&event);
                FUZZ_CHECK((key && !key->down) || (button && !button->down));
            }
            if (stop_after && ++seen >= *stop_after && !stopped) {
                stopped = true;
                stop.request_stop();
                pressed.releases_may_exceed_presses_from(injector.events().size());
            }
        });
        if (stop_after && *stop_after == 0) {
            stopped = true;
            stop.request_stop();
            pressed.releases_may_exceed_presses_from(injector.events().size());
        }
        executor.run_batch(batch, stop.get_token());
        if (stop_after) {
            executor.release_all();
            pressed.replay(injector.events());
            pressed.strict_again();
            FUZZ_CHECK(!executor.holds_anything());
            FUZZ_CHECK(!pressed.holds_anything());
        }
        injector.after_each_event({});
        batch.clear();
        stop_after.reset();
        pressed.replay(injector.events());
        pressed.check_matches(executor);
    };
    for (auto line : lines) {
        if (line.empty()) {
            run();
        } else if (line == "!") {
            if (!stop_after) stop_after = batch.size();
        } else {
            batch.emplace_back(line);
        }
    }
    run();

    executor.release_all();
    pressed.replay(injector.events());
    FUZZ_CHECK(!executor.holds_anything());
    FUZZ_CHECK(!pressed.holds_anything());
    return 0;
}
