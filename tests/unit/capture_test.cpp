#include "app/capture.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/jpeg_bands.h"
#include "core/file_io.h"
#include "unit/app_harness.h"
#include "unit/jpeg_inspect.h"

namespace murmelo {
void PrintTo(const RowSpan& rows, std::ostream* out) { *out << "[" << rows.top << ", " << rows.bottom << ")"; }
}  // namespace murmelo

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::value_of;

platform::MonitorRecord monitor(std::string name, std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                bool primary) {
    return {.device_name = std::move(name), .id = id, .width = width, .height = height, .primary = primary};
}

std::string stored(const std::filesystem::path& file) {
    auto text = file_io::read_file(file);
    return text ? *text : "missing";
}

TEST(CaptureMonitor, PrefersTheFirstPrimaryThenTheFirstMonitor) {
    struct Case {
        std::vector<platform::MonitorRecord> monitors;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{monitor("A", 1, 10, 10, false), monitor("B", 2, 10, 10, true), monitor("C", 3, 10, 10, true)}, "B"},
        {{monitor("A", 1, 10, 10, false), monitor("B", 2, 10, 10, false)}, "A"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto chosen = capture_monitor(c.monitors);
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->device_name) : std::nullopt, c.chosen);
    }
}

// What the page gets: the JPEG inside the Base64 text and its pixels.
struct Picture {
    testing_support::JpegInfo info;
    testing_support::Rgb rgb;
};

std::optional<Picture> picture_of(const CommandResult& result) {
    if (!result || !result->is_string())
        return std::nullopt;
    auto file = crypto::base64_decode(result->as_string());
    if (!file)
        return std::nullopt;
    auto info = testing_support::inspect_jpeg(*file);
    auto rgb = testing_support::decode_jpeg(*file);
    if (!info || !rgb)
        return std::nullopt;
    return Picture{std::move(*info), std::move(*rgb)};
}

TEST(CaptureFrame, ShowsThePrimaryMonitorWhateverIndexIsAsked) {
    AppHarness h;
    h.fakes.capture.set_monitors({monitor("LEFT", 11, 64, 32, false), monitor("MAIN", 22, 96, 48, true)});
    // The right half of the primary monitor is dark: a mirrored or wrong-monitor picture shows.
    h.fakes.capture.set_pattern([](std::uint32_t x, std::uint32_t) {
        return x < 48 ? platform::Rgba{240, 200, 40, 255} : platform::Rgba{10, 20, 90, 255};
    });
    std::vector<std::uint8_t> expected;
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 96; ++x)
            expected.insert(expected.end(), x < 48 ? std::initializer_list<std::uint8_t>{240, 200, 40}
                                                   : std::initializer_list<std::uint8_t>{10, 20, 90});

    for (const char* args : {R"({"monitor":1})", R"({"monitor":0})", "{}", R"({"monitor":null})"}) {
        SCOPED_TRACE(args);
        auto result = h.call("capture_frame", args);
        ASSERT_TRUE(result) << result.error();
        auto picture = picture_of(result);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->info.width, 96);
        EXPECT_EQ(picture->info.height, 48);
        EXPECT_GE(testing_support::psnr(expected, picture->rgb.pixels), 30.0);
    }
    EXPECT_EQ(h.fakes.capture.captured(), std::vector<std::string>(4, "MAIN"));
}

TEST(CaptureFrame, RefusesBadArgumentsAndReportsFailures) {
    struct Case {
        std::string name;
        std::string args;
        std::function<void(AppHarness&)> arrange;
        std::string error_part;
    };
    const Case cases[] = {
        {"negative", R"({"monitor":-1})", nullptr, "invalid argument `monitor`"},
        {"fraction", R"({"monitor":0.5})", nullptr, "invalid argument `monitor`"},
        {"text", R"({"monitor":"1"})", nullptr, "invalid argument `monitor`"},
        {"other origin", "{}", [](AppHarness& h) { h.navigate_main("https://preview.talvora.example/chat"); },
         "not allowed"},
        {"no monitors", "{}", [](AppHarness& h) { h.fakes.capture.set_monitors({}); }, "monitor not found"},
        {"listing fails", "{}", [](AppHarness& h) { h.fakes.capture.fail_monitors("no display"); }, "no display"},
        {"capture fails", "{}", [](AppHarness& h) { h.fakes.capture.fail_capture("BadMatch"); }, "BadMatch"},
        {"too large", "{}",
         [](AppHarness& h) { h.fakes.capture.set_monitors({monitor("HUGE", 5, 70000, 1, true)}); }, "65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        if (c.arrange)
            c.arrange(h);
        auto result = h.call("capture_frame", c.args);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
        if (c.name != "too large") {
            EXPECT_TRUE(h.fakes.capture.captured().empty());
        }
    }
}

TEST(CaptureFrame, GivesThePreviousPictureAgainOnlyWhileTheScreenStaysTheSame) {
    AppHarness h;
    auto& screen = h.fakes.capture;
    screen.set_monitors({monitor("MAIN", 22, 64, 48, true)});
    screen.track_changes(true);
    auto frame = [&h] {
        auto result = h.call("capture_frame", "{}");
        return result ? result->as_string() : "error: " + result.error();
    };
    auto grabs = [&screen] { return screen.captured().size(); };

    const std::string first = frame();
    ASSERT_EQ(grabs(), 1U);
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(grabs(), 1U);

    struct Step {
        std::string name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"drawn on", [&] { screen.draw(); }},
        {"another colour", [&] { screen.set_colour({200, 10, 10, 255}); }},
        {"a monitor added", [&] { screen.set_monitors({monitor("MAIN", 22, 64, 48, true), monitor("SIDE", 5, 8, 8, false)}); }},
        // Large enough to be encoded in bands: the text kept for the next call is written as they come.
        {"a larger monitor", [&] { screen.set_monitors({monitor("MAIN", 22, 640, 360, true)}); }},
        {"the primary moved", [&] { screen.set_monitors({monitor("SIDE", 5, 32, 16, true)}); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = grabs();
        step.change();
        const std::string fresh = frame();
        EXPECT_EQ(grabs(), before + 1);
        EXPECT_EQ(frame(), fresh);
        EXPECT_EQ(grabs(), before + 1);
    }
    auto latest = picture_of(h.call("capture_frame", "{}"));
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->info.width, 32);

    // A failed capture leaves no picture to give again, even with nothing drawn since.
    screen.draw();
    screen.fail_capture("BadMatch");
    EXPECT_EQ(frame(), "error: BadMatch");
    screen.fail_capture(std::nullopt);
    const auto before = grabs();
    ASSERT_EQ(frame().rfind("error", 0), std::string::npos);
    EXPECT_EQ(grabs(), before + 1);
}

TEST(CaptureFrame, OnlyRowsDrawnOnAreReadAgainAndTheFrameIsTheWholeScreens) {
    AppHarness h;
    auto& screen = h.fakes.capture;
    const auto main = monitor("MAIN", 22, 1280, 720, true);
    screen.set_monitors({main});
    screen.track_changes(true);
    // Stripes that differ from row to row, and marks drawn on top of them.
    auto marks = std::make_shared<std::vector<std::pair<platform::RowSpan, std::uint8_t>>>();
    screen.set_pattern([marks](std::uint32_t x, std::uint32_t y) {
        platform::Rgba c{static_cast<std::uint8_t>(x / 5), static_cast<std::uint8_t>(y * 3), 90, 255};
        for (const auto& [rows, shade] : *marks)
            if (rows.top <= y && y < rows.bottom && x > 200 && x < 900)
                c = {shade, 20, static_cast<std::uint8_t>(255 - shade), 255};
        return c;
    });
    auto frame = [&h] {
        auto result = h.call("capture_frame", "{}");
        return result ? result->as_string() : "error: " + result.error();
    };
    // The screen as it is now, read whole and encoded by a fresh encoder.
    auto afresh = [&screen, &main] {
        jpeg::BandEncoder encoder(1);
        std::string text;
        auto taken = screen.capture(main, [&](const ImageView& picture) -> Result<void> {
            auto encoded = jpeg::encode_base64(encoder, picture, frame_quality, frame_chroma);
            if (!encoded)
                return Error{encoded.error()};
            text = std::move(*encoded);
            return {};
        });
        return taken ? text : "error: " + taken.error();
    };
    const std::vector<platform::RowSpan> every{{0, 720}};
    const std::string first = frame();
    EXPECT_EQ(screen.wanted().front(), every);
    ASSERT_TRUE(first == afresh());

    struct Step {
        std::string name;
        std::vector<platform::RowSpan> drawn;
        std::vector<platform::RowSpan> read;  // bands of 96 rows
    };
    const Step steps[] = {
        {"one mark", {{100, 110}}, {{96, 192}}},
        {"the top and the bottom", {{3, 9}, {700, 715}}, {{0, 96}, {672, 720}}},
        {"across two bands", {{380, 390}}, {{288, 480}}},
    };
    std::uint8_t shade = 30;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& rows : step.drawn) {
            marks->push_back({rows, shade += 50});
            screen.draw(rows);
        }
        const std::string partly = frame();
        EXPECT_EQ(screen.wanted().back(), step.read);
        const std::string whole = afresh();
        EXPECT_TRUE(partly == whole) << "the frame differs from the whole screen's";
        // Nothing drawn since: the same text, nothing read.
        const auto reads = screen.wanted().size();
        EXPECT_TRUE(frame() == partly);
        EXPECT_EQ(screen.wanted().size(), reads);
    }

    // A backend that refuses to read part of a monitor (it moved meanwhile) is asked for all of it.
    screen.fail_partial_capture("the monitor MAIN moved or changed size while it was read");
    marks->push_back({{500, 501}, 7});
    screen.draw({500, 501});
    const std::string again = frame();
    EXPECT_EQ(screen.wanted().back(), every);
    EXPECT_TRUE(again == afresh()) << "the frame differs from the whole screen's";
}

TEST(CaptureFrame, CapturesEveryTimeWhenTheBackendCannotTellChanges) {
    AppHarness h;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(h.call("capture_frame", "{}"));
    EXPECT_EQ(h.fakes.capture.captured().size(), 3U);
}

TEST(ListMonitors, NamesMonitorsInOrder) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("list_monitors")), nlohmann::json::parse(R"([[0,"Monitor 1",1920,1080]])"));

    h.fakes.capture.set_monitors({monitor("B", 2, 2560, 1440, false), monitor("A", 1, 1920, 1080, true)});
    EXPECT_EQ(value_of(h.call("list_monitors")),
              nlohmann::json::parse(R"([[0,"Monitor 1",2560,1440],[1,"Monitor 2",1920,1080]])"));

    h.fakes.capture.set_monitors({});
    EXPECT_EQ(value_of(h.call("list_monitors")), nlohmann::json::array());

    h.fakes.capture.fail_monitors("cannot open display");
    EXPECT_EQ(value_of(h.call("list_monitors")), "error: cannot open display");

    h.fakes.capture.fail_monitors(std::nullopt);
    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_EQ(value_of(h.call("list_monitors")), "error: not allowed");
}

TEST(DefaultMonitor, StoresOnlyIndicesOfAttachedMonitorsForTheServicePage) {
    AppHarness h;
    const auto file = h.settings_dir / "default-monitor";
    h.fakes.capture.set_monitors({monitor("A", 1, 10, 10, true), monitor("B", 2, 10, 10, false)});
    EXPECT_EQ(value_of(h.call("get_default_monitor")), 0);  // no file yet

    EXPECT_EQ(value_of(h.call("set_default_monitor", R"({"monitor":1})")), true);
    EXPECT_EQ(stored(file), "1");
    EXPECT_EQ(value_of(h.call("get_default_monitor")), 1);

    struct Case {
        std::string args;
        nlohmann::json result;
    };
    const Case refused[] = {
        {R"({"monitor":2})", false},
        {R"({"monitor":-1})", "error: invalid argument `monitor` for command `set_default_monitor`: expected a "
                              "non-negative integer"},
        {R"({"monitor":1.5})", "error: invalid argument `monitor` for command `set_default_monitor`: expected a "
                               "non-negative integer"},
        {R"({"monitor":"0"})", "error: invalid argument `monitor` for command `set_default_monitor`: expected a "
                               "non-negative integer"},
        {"{}", "error: invalid argument `monitor` for command `set_default_monitor`: expected a "
               "non-negative integer"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(value_of(h.call("set_default_monitor", c.args)), c.result) << c.args;
        EXPECT_EQ(stored(file), "1") << c.args;
    }

    h.fakes.capture.fail_monitors("no display");
    EXPECT_EQ(value_of(h.call("set_default_monitor", R"({"monitor":0})")), false);
    h.fakes.capture.fail_monitors(std::nullopt);

    // Unplugging the monitor does not change what was stored.
    h.fakes.capture.set_monitors({monitor("A", 1, 10, 10, true)});
    EXPECT_EQ(value_of(h.call("get_default_monitor")), 1);

    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_EQ(value_of(h.call("get_default_monitor")), 0);
    EXPECT_EQ(value_of(h.call("set_default_monitor", R"({"monitor":0})")), false);
    EXPECT_EQ(stored(file), "1");
}

TEST(DefaultMonitor, WriteFailureIsFalse) {
    AppHarness h;
    // A file where the settings directory should be makes every write fail.
    std::filesystem::create_directories(h.settings_dir.parent_path());
    (void)file_io::write_file_atomically(h.settings_dir, "not a directory", file_io::Permissions::UserDefault);
    EXPECT_EQ(value_of(h.call("set_default_monitor", R"({"monitor":0})")), false);
}

}  // namespace
}  // namespace murmelo::app
