// The X11 capture backend against a private X server: monitors from XRandR, exact pixels from
// the root window, and X errors turned into error results.
#include "platform/linux/capture_x11.h"
#include "core/jpeg_bands.h"
#include "platform/linux/process_setup.h"

// gtest first: Xlib defines macros (None, Bool) that its headers use as names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmelo::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// As in the program, the process set-up runs before anything touches X.
class ProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { set_up_process(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

struct Colour {
    std::uint8_t r, g, b;
    bool operator==(const Colour&) const = default;
};

// The root window's background: four quadrants, so any offset or mirroring shows.
constexpr Colour quadrant_colours[] = {{0xF0, 0xC0, 0x20}, {0x20, 0x40, 0x80}, {0x30, 0xC0, 0x60}, {0xC0, 0x20, 0x40}};

Colour expected_at(int x, int y, int width, int height) {
    return quadrant_colours[(x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0)];
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        m_display.reset(XOpenDisplay(nullptr));
        if (!m_display)
            GTEST_SKIP() << "no X display: run under tests/tools/with_display.sh";
        Display* d = m_display.get();
        const int screen = DefaultScreen(d);
        m_width = DisplayWidth(d, screen);
        m_height = DisplayHeight(d, screen);
        const Window root = RootWindow(d, screen);
        Pixmap pixmap = XCreatePixmap(d, root, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height),
                                      static_cast<unsigned>(DefaultDepth(d, screen)));
        GC gc = XCreateGC(d, pixmap, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            const Colour c = quadrant_colours[q];
            XSetForeground(d, gc, (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b);
            XFillRectangle(d, pixmap, gc, q % 2 ? m_width / 2 : 0, q / 2 ? m_height / 2 : 0,
                           static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
        }
        XSetWindowBackgroundPixmap(d, root, pixmap);
        XClearWindow(d, root);
        XFreeGC(d, gc);
        XFreePixmap(d, pixmap);
        XSync(d, False);
    }

    // Fills a rectangle of `window` (the root window when 0) and waits until the server did it.
    void paint(int x, int y, int width, int height, Colour c, Window window = 0) {
        Display* d = m_display.get();
        const Window target = window ? window : DefaultRootWindow(d);
        GC gc = XCreateGC(d, target, 0, nullptr);
        XSetSubwindowMode(d, gc, IncludeInferiors);
        XSetForeground(d, gc, (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b);
        XFillRectangle(d, target, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(d, gc);
        XSync(d, False);
    }

    void TearDown() override {
        for (const char* name : {"cap-left", "cap-right", "cap-outside"})
            (void)std::system(("xrandr --delmonitor " + std::string(name) + " >/dev/null 2>&1").c_str());
    }

    static void xrandr(const std::string& arguments) {
        ASSERT_EQ(std::system(("xrandr " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
    }

    static std::optional<MonitorRecord> monitor_named(X11ScreenCapture& capture, const std::string& name) {
        auto monitors = capture.monitors();
        if (monitors)
            for (const auto& m : *monitors)
                if (m.device_name == name)
                    return m;
        return std::nullopt;
    }

    // The frame's colours at the given frame coordinates, read through its pixel format.
    static std::optional<Colour> colour_in(const ImageView& frame, int x, int y) {
        if (frame.format == PixelFormat::Rgba)
            return std::nullopt;
        const std::uint8_t* p = frame.pixels + std::size_t(y) * frame.stride + std::size_t(x) * 4;
        return frame.format == PixelFormat::Bgrx ? Colour{p[2], p[1], p[0]} : Colour{p[0], p[1], p[2]};
    }

    std::unique_ptr<Display, DisplayCloser> m_display;
    int m_width = 0;
    int m_height = 0;
};

TEST_F(X11Capture, TheWholeScreenIsOneMonitorWithExactPixels) {
    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1U);
    const MonitorRecord& only = monitors->front();
    EXPECT_EQ(only.width, static_cast<std::uint32_t>(m_width));
    EXPECT_EQ(only.height, static_cast<std::uint32_t>(m_height));
    EXPECT_EQ(only.scale_factor, 1.0F);
    EXPECT_FALSE(only.device_name.empty());

    // Twice: the second grab reuses the shared memory of the first.
    for (int round = 0; round < 2; ++round) {
        bool seen = false;
        auto taken = capture.capture(only, [&](const ImageView& frame) -> Result<void> {
            seen = true;
            EXPECT_EQ(frame.width, only.width);
            EXPECT_EQ(frame.height, only.height);
            EXPECT_GE(frame.stride, frame.width * 4);
            for (auto [x, y] : {std::pair{0, 0}, {m_width - 1, 0}, {0, m_height - 1}, {m_width - 1, m_height - 1},
                                {m_width / 2 - 1, m_height / 2 - 1}, {m_width / 2, m_height / 2}}) {
                EXPECT_EQ(colour_in(frame, x, y), expected_at(x, y, m_width, m_height)) << x << "," << y;
            }
            return {};
        });
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_TRUE(seen);
    }
}

TEST_F(X11Capture, MonitorsOfOneScreenAreListedInServerOrderAndCapturedByTheirRectangle) {
    const int split = m_width / 2 + 40;  // straddles the quadrant boundary
    xrandr("--setmonitor cap-left " + std::to_string(split) + "/200x" + std::to_string(m_height) + "/200+0+0 none");
    xrandr("--setmonitor '*cap-right' " + std::to_string(m_width - split) + "/200x" + std::to_string(m_height) +
           "/200+" + std::to_string(split) + "+0 screen");

    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 2U);
    // The server lists the primary monitor first.
    EXPECT_EQ((*monitors)[0].device_name, "cap-right");
    EXPECT_TRUE((*monitors)[0].primary);
    EXPECT_EQ((*monitors)[0].x, split);
    EXPECT_EQ((*monitors)[1].device_name, "cap-left");
    EXPECT_FALSE((*monitors)[1].primary);
    EXPECT_NE((*monitors)[0].id, (*monitors)[1].id);

    for (const MonitorRecord& monitor : *monitors) {
        SCOPED_TRACE(monitor.device_name);
        auto taken = capture.capture(monitor, [&](const ImageView& frame) -> Result<void> {
            EXPECT_EQ(frame.width, monitor.width);
            for (int x : {0, 39, 40, static_cast<int>(frame.width) - 1}) {
                EXPECT_EQ(colour_in(frame, x, 0), expected_at(monitor.x + x, 0, m_width, m_height)) << x;
            }
            return {};
        });
        ASSERT_TRUE(taken) << taken.error();
    }
}

TEST_F(X11Capture, VanishedAndOffScreenMonitorsFailWithoutHarmingLaterGrabs) {
    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const MonitorRecord whole = monitors->front();
    auto noop = [](const ImageView&) -> Result<void> { return {}; };

    MonitorRecord gone = whole;
    gone.id ^= 0x5A5A5A5A;
    gone.device_name = "gone";
    auto missing = capture.capture(gone, noop);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no longer attached"), std::string::npos) << missing.error();

    // A monitor reaching past the screen's edge: the server refuses to read it.
    xrandr("--setmonitor cap-outside 400/100x300/100+" + std::to_string(m_width - 100) + "+" +
           std::to_string(m_height - 100) + " none");
    monitors = capture.monitors();
    ASSERT_TRUE(monitors);
    std::optional<MonitorRecord> outside;
    for (const auto& m : *monitors)
        if (m.device_name == "cap-outside")
            outside = m;
    ASSERT_TRUE(outside.has_value());
    auto refused = capture.capture(*outside, noop);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("could not be read"), std::string::npos) << refused.error();

    // What the user's function returns is what the capture returns.
    auto declined = capture.capture(whole, [](const ImageView&) -> Result<void> { return Error{"encoder said no"}; });
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error(), "encoder said no");

    auto again = capture.capture(whole, [&](const ImageView& frame) -> Result<void> {
        EXPECT_EQ(colour_in(frame, 0, 0), expected_at(0, 0, m_width, m_height));
        return {};
    });
    EXPECT_TRUE(again) << again.error();
}

TEST_F(X11Capture, PicturesReadInPiecesAreTheWholePicturesPixelsAndEncodeToTheSameBytes) {
    // Odd sizes away from the origin, across the quadrants' edges; and the whole screen.
    const int width = 1001, height = 777, left = m_width / 2 - 437, top = m_height / 2 - 301;
    xrandr("--setmonitor cap-left " + std::to_string(width) + "/200x" + std::to_string(height) + "/200+" +
           std::to_string(left) + "+" + std::to_string(top) + " none");
    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors && monitors->size() == 2U);
    jpeg::BandEncoder bands(2);
    for (const MonitorRecord& monitor : *monitors) {
        SCOPED_TRACE(monitor.device_name);
        std::vector<std::uint32_t> arrivals;
        std::string streamed;
        auto use = [&](const ImageView& frame, const RowSource& rows) -> Result<void> {
            EXPECT_EQ(frame.width, monitor.width);
            EXPECT_EQ(frame.height, monitor.height);
            auto encoded = bands.encode(frame, 84, jpeg::Chroma::Subsampled420, [&](const RowsArrived& arrived) {
                return rows([&](std::uint32_t ready) {
                    arrivals.push_back(ready);
                    // The last row reported holds its pixels by now.
                    const int y = static_cast<int>(ready) - 1;
                    for (int x : {0, static_cast<int>(frame.width) - 1})
                        EXPECT_EQ(colour_in(frame, x, y), expected_at(monitor.x + x, monitor.y + y, m_width, m_height))
                            << x << "," << y;
                    arrived(ready);
                });
            });
            if (!encoded)
                return Error{encoded.error()};
            streamed.assign(reinterpret_cast<const char*>(encoded->data()), encoded->size());
            return {};
        };
        auto taken = capture.capture_arriving(monitor, use, all_rows);
        ASSERT_TRUE(taken) << taken.error();
        // The top first, then the rest.
        ASSERT_EQ(arrivals.size(), 2U);
        EXPECT_LT(arrivals[0], monitor.height);
        EXPECT_EQ(arrivals[0] % 16, 0U);
        EXPECT_EQ(arrivals[1], monitor.height);

        std::string whole;
        taken = capture.capture(monitor, [&](const ImageView& frame) -> Result<void> {
            const int right = static_cast<int>(frame.width) - 1, bottom = static_cast<int>(frame.height) - 1;
            for (auto [x, y] : {std::pair{0, 0}, {right, bottom}, {m_width / 2 - monitor.x, m_height / 2 - monitor.y}})
                EXPECT_EQ(colour_in(frame, x, y), expected_at(monitor.x + x, monitor.y + y, m_width, m_height))
                    << x << "," << y;
            auto encoded = bands.encode(frame, 84, jpeg::Chroma::Subsampled420);
            if (!encoded)
                return Error{encoded.error()};
            whole.assign(reinterpret_cast<const char*>(encoded->data()), encoded->size());
            return {};
        });
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_FALSE(whole.empty());
        EXPECT_TRUE(streamed == whole) << "the bytes differ from those of the picture read whole";
    }
}

TEST_F(X11Capture, AMonitorPartlyOffTheScreenFailsWhetherReadWholeOrInPieces) {
    xrandr("--setmonitor cap-outside 400/100x300/100+" + std::to_string(m_width - 100) + "+0 none");
    X11ScreenCapture capture;
    const std::optional<MonitorRecord> outside = monitor_named(capture, "cap-outside");
    ASSERT_TRUE(outside.has_value());
    bool used = false;
    auto refused = capture.capture_arriving(
        *outside,
        [&](const ImageView&, const RowSource&) -> Result<void> {
            used = true;
            return {};
        },
        all_rows);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(used);
    EXPECT_NE(refused.error().find("could not be read"), std::string::npos) << refused.error();
}

TEST_F(X11Capture, LooksSeeEveryDrawingOnTheMonitorSinceThePreviousLook) {
    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors && monitors->size() == 1U);
    const MonitorRecord whole = monitors->front();

    // As capture_frame does: the previous frame while the look says Unchanged, else a new grab.
    std::optional<Colour> frame;
    int grabs = 0;
    auto next_frame = [&] {
        if (capture.look(whole).change == ScreenChange::Unchanged && frame)
            return *frame;
        frame.reset();
        auto taken = capture.capture(whole, [&](const ImageView& picture) -> Result<void> {
            frame = colour_in(picture, 10, 10);
            return {};
        });
        EXPECT_TRUE(taken) << taken.error();
        ++grabs;
        return frame.value_or(Colour{});
    };
    const Colour red{0xE0, 0x10, 0x10}, green{0x10, 0xE0, 0x10}, blue{0x10, 0x10, 0xE0};

    EXPECT_EQ(next_frame(), expected_at(10, 10, m_width, m_height));
    EXPECT_EQ(next_frame(), expected_at(10, 10, m_width, m_height));
    EXPECT_EQ(grabs, 1);
    paint(0, 0, 40, 40, red);
    EXPECT_EQ(next_frame(), red);
    EXPECT_EQ(next_frame(), red);
    EXPECT_EQ(grabs, 2);

    // Drawn after the look and before the grab ends, as if during the grab: the grab may or may
    // not show it, the next look must not miss it.
    ASSERT_EQ(capture.look(whole).change, ScreenChange::Unchanged);
    paint(0, 0, 40, 40, green);
    ASSERT_TRUE(capture.capture(whole, [](const ImageView&) -> Result<void> { return {}; }));
    EXPECT_EQ(capture.look(whole).change, ScreenChange::Changed);

    // A window of another client, and drawing inside it.
    Display* d = m_display.get();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x101010;
    const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 60, 60, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, window);
    XSync(d, False);
    EXPECT_EQ(next_frame(), (Colour{0x10, 0x10, 0x10}));
    EXPECT_EQ(capture.look(whole).change, ScreenChange::Unchanged);
    paint(5, 5, 20, 20, blue, window);
    EXPECT_EQ(next_frame(), blue);
    XDestroyWindow(d, window);
    XSync(d, False);
    EXPECT_EQ(capture.look(whole).change, ScreenChange::Changed);
}

TEST_F(X11Capture, LooksAnswerForTheirMonitorAndForTheMonitorSet) {
    const int half = m_width / 2;
    xrandr("--setmonitor '*cap-left' " + std::to_string(half) + "/200x" + std::to_string(m_height) + "/200+0+0 screen");
    xrandr("--setmonitor cap-right " + std::to_string(m_width - half) + "/200x" + std::to_string(m_height) + "/200+" +
           std::to_string(half) + "+0 none");
    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors && monitors->size() == 2U);
    const MonitorRecord left = (*monitors)[0];
    const MonitorRecord right = (*monitors)[1];
    ASSERT_EQ(left.device_name, "cap-left");

    struct Step {
        std::string name;
        std::function<void()> before;
        const MonitorRecord* monitor;
        ScreenChange expected;
    };
    const Step steps[] = {
        {"first look", nullptr, &left, ScreenChange::Changed},
        {"nothing drawn", nullptr, &left, ScreenChange::Unchanged},
        {"drawn on the other monitor", [&] { paint(half + 10, 10, 30, 30, {1, 2, 3}); }, &left,
         ScreenChange::Unchanged},
        {"another monitor than the previous look", nullptr, &right, ScreenChange::Changed},
        {"drawn across the edge", [&] { paint(half - 2, 100, 4, 4, {4, 5, 6}); }, &right, ScreenChange::Changed},
        {"a monitor set by another client", [&] { xrandr("--setmonitor cap-outside 100/10x100/10+0+0 none"); },
         &right, ScreenChange::Changed},
        {"settled again", nullptr, &right, ScreenChange::Unchanged},
        {"that monitor deleted", [&] { xrandr("--delmonitor cap-outside"); }, &right, ScreenChange::Changed},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.before)
            step.before();
        EXPECT_EQ(capture.look(*step.monitor).change, step.expected);
    }
    // The list follows the change without a new connection.
    monitors = capture.monitors();
    ASSERT_TRUE(monitors);
    EXPECT_EQ(monitors->size(), 2U);
}

TEST_F(X11Capture, LooksNameTheRowsDrawnOnAndOnlyWantedRowsAreRead) {
    // A monitor away from the origin: rows count from its top.
    const int width = 640, height = 480, left = 37, top = 101;
    xrandr("--setmonitor cap-left " + std::to_string(width) + "/100x" + std::to_string(height) + "/100+" +
           std::to_string(left) + "+" + std::to_string(top) + " none");
    X11ScreenCapture capture;
    const std::optional<MonitorRecord> found = monitor_named(capture, "cap-left");
    ASSERT_TRUE(found.has_value());
    const MonitorRecord monitor = *found;

    // Reads the monitor's `wanted` rows; the pixel in column 5 of each row named, and the rows
    // reported as they arrived.
    auto read = [&](std::span<const RowSpan> wanted, const std::vector<int>& rows_seen,
                    std::vector<std::uint32_t>* arrivals = nullptr) {
        std::vector<Colour> colours;
        auto taken = capture.capture_arriving(
            monitor,
            [&](const ImageView& frame, const RowSource& rows) -> Result<void> {
                auto arrived = rows([&](std::uint32_t ready) {
                    if (arrivals)
                        arrivals->push_back(ready);
                });
                for (int y : rows_seen)
                    colours.push_back(colour_in(frame, 5, y).value_or(Colour{}));
                return arrived;
            },
            wanted);
        EXPECT_TRUE(taken) << taken.error();
        return colours;
    };
    (void)capture.look(monitor);
    auto background = [&](int y) { return expected_at(left + 5, top + y, m_width, m_height); };
    EXPECT_EQ(read(all_rows, {10, 200, 470}), (std::vector<Colour>{background(10), background(200), background(470)}));

    const Colour red{0xE0, 0x10, 0x10};
    paint(0, 0, m_width, m_height, red);
    // Drawn across the monitor's top edge, and below it: rows from the monitor's top, clipped.
    const Colour green{0x10, 0xE0, 0x10};
    paint(left + 100, top - 20, 30, 50, green);
    paint(left + 300, top + 300, 20, 16, green);
    const ScreenLook look = capture.look(monitor);
    EXPECT_EQ(look.change, ScreenChange::Changed);
    auto covered = [&look](std::uint32_t row) {
        return std::any_of(look.rows.begin(), look.rows.end(),
                           [row](const RowSpan& span) { return span.top <= row && row < span.bottom; });
    };
    for (std::uint32_t row : {0U, 29U, 300U, 315U, 479U})
        EXPECT_TRUE(covered(row)) << row;
    for (const RowSpan& span : look.rows)
        EXPECT_LE(span.bottom, static_cast<std::uint32_t>(height));

    // Only the wanted rows come from the screen now; the others still hold the last picture.
    const RowSpan wanted[] = {{300, 316}, {16, 48}};
    std::vector<std::uint32_t> arrivals;
    EXPECT_EQ(read(wanted, {20, 47, 310, 10, 48, 200, 470}, &arrivals),
              (std::vector<Colour>{red, red, red, background(10), background(48), background(200), background(470)}));
    EXPECT_EQ(arrivals, (std::vector<std::uint32_t>{48, 316}));

    // Part of a monitor that moved is refused; the whole of it is read.
    xrandr("--delmonitor cap-left");
    xrandr("--setmonitor cap-left " + std::to_string(width) + "/100x" + std::to_string(height) + "/100+" +
           std::to_string(left + 8) + "+" + std::to_string(top) + " none");
    auto refused = capture.capture_arriving(
        monitor, [](const ImageView&, const RowSource&) -> Result<void> { return {}; }, wanted);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("moved or changed size"), std::string::npos) << refused.error();
    EXPECT_EQ(read(all_rows, {10, 470}), std::vector<Colour>(2, red));
}

TEST_F(X11Capture, ABandEncoderGivenTheLooksRowsWritesTheBytesOfTheWholeScreen) {
    X11ScreenCapture capture;
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors && monitors->size() == 1U);
    const MonitorRecord whole = monitors->front();
    jpeg::BandEncoder running(2);
    const auto q = jpeg::Chroma::Subsampled420;

    // As capture_frame does: what the look names is read and encoded; the rest keeps its bands.
    auto next = [&](std::span<const RowSpan> changed) {
        const auto wanted = running.rows_to_encode(whole.width, whole.height, 84, q, changed);
        std::string text;
        std::string* const texts[] = {&text};
        auto taken = capture.capture_arriving(
            whole,
            [&](const ImageView& frame, const RowSource& rows) {
                return running.encode_base64(frame, 84, q, rows, texts, changed);
            },
            wanted);
        EXPECT_TRUE(taken) << taken.error();
        return text;
    };
    auto afresh = [&] {
        jpeg::BandEncoder fresh(1);
        std::string text;
        auto taken = capture.capture(whole, [&](const ImageView& frame) -> Result<void> {
            auto encoded = jpeg::encode_base64(fresh, frame, 84, q);
            if (!encoded)
                return Error{encoded.error()};
            text = std::move(*encoded);
            return {};
        });
        EXPECT_TRUE(taken) << taken.error();
        return text;
    };
    (void)capture.look(whole);
    const std::string first = next(all_rows);
    EXPECT_EQ(first, afresh());

    struct Step {
        const char* name;
        std::function<void()> draw;
        bool part;  // leaves bands untouched
    };
    const Step steps[] = {
        {"a small mark", [&] { paint(200, 300, 3, 2, {0xE0, 0x10, 0x10}); }, true},
        {"the top and the bottom", [&] {
             paint(0, 0, 50, 5, {0x10, 0xE0, 0x10});
             paint(m_width - 9, m_height - 7, 9, 7, {0x10, 0x10, 0xE0});
         }, true},
        {"a tall strip", [&] { paint(m_width / 3, 20, 40, m_height - 40, {0x80, 0x80, 0x10}); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.draw();
        const ScreenLook look = capture.look(whole);
        ASSERT_EQ(look.change, ScreenChange::Changed);
        const auto wanted = running.rows_to_encode(whole.width, whole.height, 84, q, look.rows);
        EXPECT_EQ(wanted.size() == 1 && wanted[0] == (RowSpan{0, whole.height}), !step.part);
        EXPECT_EQ(next(look.rows), afresh());
    }
}

}  // namespace
}  // namespace murmelo::platform
