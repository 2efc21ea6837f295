// The X11 injector and the input rules together, checked on the X server a private Xvfb runs.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/input.h"
#include "platform/linux/input_x11.h"
#include "platform/linux/process_setup.h"

// Xlib's macros (None, Bool, Status) would break the headers above, so it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace murmelo {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;

// As in the program, the process set-up runs before anything touches X.
class ProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { platform::set_up_process(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        throw std::runtime_error("no X display");
    return display;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string utf8(char32_t point) {
    std::string out;
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
    return out;
}

// What a person sees on the server: the pointer, the buttons and keys held down, the keymap.
struct ServerView {
    DisplayPtr display = open_display();
    Window root = DefaultRootWindow(display.get());

    std::pair<int, int> pointer() {
        Window root_return = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display.get(), root, &root_return, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    unsigned int button_mask() {
        Window root_return = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display.get(), root, &root_return, &child, &x, &y, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }
    std::vector<int> keys_down() {
        char keys[32] = {};
        XQueryKeymap(display.get(), keys);
        std::vector<int> down;
        for (int code = 0; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8)))
                down.push_back(code);
        }
        return down;
    }
    std::vector<KeySym> keymap() {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(display.get(), &min, &max);
        KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min), max - min + 1, &per);
        std::vector<KeySym> all(map, map + (max - min + 1) * per);
        XFree(map);
        return all;
    }
    int keycode_named(const char* name) {
        XkbDescPtr xkb = XkbGetMap(display.get(), 0, XkbUseCoreKbd);
        XkbGetNames(display.get(), XkbKeyNamesMask, xkb);
        int found = 0;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
            if (std::string(xkb->names->keys[code].name, strnlen(xkb->names->keys[code].name, 4)) == name)
                found = code;
        }
        XkbFreeKeyboard(xkb, 0, True);
        return found;
    }
    KeySym keysym_at(int code) {
        return XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(code), 0, 0);
    }
};

// A focused window on its own connection and thread, writing down the characters typed into it
// and the buttons clicked on it, reading the keymap as it stands when each event arrives.
class RecordingWindow {
public:
    RecordingWindow() : m_display(open_display()) {
        Display* d = m_display.get();
        // Unmanaged, so it stays where it is put and takes the focus it is given.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xFFFFFF;
        m_window = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(d, m_window, KeyPressMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);
        XMapRaised(d, m_window);
        XSync(d, False);
        m_thread = std::thread([this] { run(); });
        if (!wait_for([this] { return m_mapped.load(); }))
            throw std::runtime_error("the test window was never mapped");
    }
    ~RecordingWindow() {
        m_stop = true;
        m_thread.join();
    }

    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::vector<unsigned int> buttons() {
        std::lock_guard lock(m_mutex);
        return m_buttons;
    }
    // A busy client: events wait on the connection unread.
    void pause() { m_paused = true; }
    void resume() { m_paused = false; }

private:
    void run() {
        Display* d = m_display.get();
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        while (!m_stop) {
            if (m_paused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (XPending(d) == 0) {
                poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
                XSync(d, False);
                m_mapped = true;
            } else if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                char buffer[16];
                KeySym keysym = NoSymbol;
                XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
                char32_t point = 0;
                if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
                    point = static_cast<char32_t>(keysym);
                else if ((keysym & 0xFF000000) == 0x01000000)
                    point = static_cast<char32_t>(keysym & 0x00FFFFFF);
                std::lock_guard lock(m_mutex);
                m_text += point ? utf8(point) : std::string("?");
            } else if (event.type == ButtonPress) {
                std::lock_guard lock(m_mutex);
                m_buttons.push_back(event.xbutton.button);
            }
        }
    }

    DisplayPtr m_display;
    Window m_window = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_mapped{false};
    std::atomic<bool> m_paused{false};
    std::mutex m_mutex;
    std::string m_text;
    std::vector<unsigned int> m_buttons;
};

std::unique_ptr<platform::X11InputInjector> make_injector() {
    auto injector = platform::X11InputInjector::create();
    if (!injector)
        throw std::runtime_error(injector.error());
    return std::move(*injector);
}

void run(app::InputExecutor& executor, std::vector<std::string> messages) { executor.run_batch(messages); }

// A monitor of the test's own making, primary while it exists.
class PrimaryMonitor {
public:
    PrimaryMonitor(ServerView& view, int x, int y, int width, int height) : m_view(view) {
        m_name = XInternAtom(view.display.get(), "MURMELO-TEST", False);
        XRRMonitorInfo monitor{};
        monitor.name = m_name;
        monitor.primary = True;
        monitor.x = x;
        monitor.y = y;
        monitor.width = width;
        monitor.height = height;
        monitor.mwidth = width / 4;
        monitor.mheight = height / 4;
        XRRSetMonitor(view.display.get(), view.root, &monitor);
        XSync(view.display.get(), False);
    }
    ~PrimaryMonitor() {
        XRRDeleteMonitor(m_view.display.get(), m_view.root, m_name);
        XSync(m_view.display.get(), False);
    }

private:
    ServerView& m_view;
    Atom m_name = 0;
};

TEST(X11Input, PointerLandsOnThePrimaryMonitorsPixels) {
    ServerView view;
    auto injector = make_injector();
    app::InputExecutor executor(*injector);
    int width = DisplayWidth(view.display.get(), 0);
    int height = DisplayHeight(view.display.get(), 0);

    struct Case {
        const char* message;
        std::pair<int, int> expected;
    };
    const Case whole_screen[] = {
        {R"({"t":"move","x":0,"y":1})", {0, height - 1}},
        {R"({"t":"move","x":1,"y":0})", {width - 1, 0}},
        {R"({"t":"move","x":0.5,"y":0.25})", {(width - 1 + 1) / 2, static_cast<int>((height - 1) * 0.25 + 0.5)}},
    };
    for (const auto& c : whole_screen) {
        run(executor, {c.message});
        EXPECT_TRUE(wait_for([&] { return view.pointer() == c.expected; })) << c.message;
    }

    // XRandR announces no monitor a client defines: the injector finds it by asking again once
    // its kept position has aged.
    PrimaryMonitor monitor(view, 200, 100, 640, 480);
    EXPECT_TRUE(wait_for([&] {
        auto size = injector->primary_display_size();
        return size && *size == platform::PhysicalSize{640, 480};
    }));
    const Case offset[] = {
        {R"({"t":"move","x":0,"y":1})", {200, 100 + 479}},
        {R"({"t":"move","x":1,"y":1})", {200 + 639, 100 + 479}},
        {R"({"t":"down","b":0,"x":0,"y":0})", {200, 100}},
    };
    for (const auto& c : offset) {
        run(executor, {c.message});
        EXPECT_TRUE(wait_for([&] { return view.pointer() == c.expected; })) << c.message;
    }
    run(executor, {R"({"t":"release"})"});
    EXPECT_TRUE(wait_for([&] { return view.button_mask() == 0; }));
}

// The first connected output switched to a mode of the test's own making while this lives.
class OutputMode {
public:
    OutputMode(ServerView& view, int width, int height) : m_view(view) {
        Display* d = view.display.get();
        m_resources = XRRGetScreenResources(d, view.root);
        for (int i = 0; m_resources && i < m_resources->noutput && !m_crtc; ++i) {
            XRROutputInfo* output = XRRGetOutputInfo(d, m_resources, m_resources->outputs[i]);
            if (output && output->connection == RR_Connected && output->crtc) {
                m_output = m_resources->outputs[i];
                m_crtc = output->crtc;
            }
            XRRFreeOutputInfo(output);
        }
        if (!m_crtc)
            throw std::runtime_error("the X server has no connected output");
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, m_resources, m_crtc);
        m_old_mode = crtc->mode;
        m_rotation = crtc->rotation;
        XRRFreeCrtcInfo(crtc);
        std::string name = "murmelo-" + std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo mode{};
        mode.width = static_cast<unsigned int>(width);
        mode.height = static_cast<unsigned int>(height);
        mode.dotClock = 40'000'000;
        mode.hTotal = static_cast<unsigned int>(width + 256);
        mode.vTotal = static_cast<unsigned int>(height + 28);
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned int>(name.size());
        m_mode = XRRCreateMode(d, view.root, &mode);
        XRRAddOutputMode(d, m_output, m_mode);
        XRRSetCrtcConfig(d, m_resources, m_crtc, CurrentTime, 0, 0, m_mode, m_rotation, &m_output, 1);
        XSync(d, False);
    }
    ~OutputMode() {
        Display* d = m_view.display.get();
        XRRSetCrtcConfig(d, m_resources, m_crtc, CurrentTime, 0, 0, m_old_mode, m_rotation, &m_output, 1);
        XRRDeleteOutputMode(d, m_output, m_mode);
        XRRDestroyMode(d, m_mode);
        XRRFreeScreenResources(m_resources);
        XSync(d, False);
    }
    OutputMode(const OutputMode&) = delete;
    OutputMode& operator=(const OutputMode&) = delete;

private:
    ServerView& m_view;
    XRRScreenResources* m_resources = nullptr;
    RROutput m_output = 0;
    RRCrtc m_crtc = 0;
    RRMode m_old_mode = 0;
    RRMode m_mode = 0;
    Rotation m_rotation = RR_Rotate_0;
};

// The injector keeps the primary monitor between moves; a change of the server's modes must reach
// the moves that follow, and so must the way back.
TEST(X11Input, MovesFollowAChangeOfTheDisplaysMode) {
    ServerView view;
    auto injector = make_injector();
    app::InputExecutor executor(*injector);
    const std::pair<int, int> old_corner{DisplayWidth(view.display.get(), 0) - 1,
                                         DisplayHeight(view.display.get(), 0) - 1};
    const std::string corner = R"({"t":"move","x":1,"y":1})";
    const std::string origin = R"({"t":"move","x":0,"y":0})";
    auto lands_at = [&](std::pair<int, int> expected) {
        // Moved away and back each time, so that every check sees a fresh move.
        return wait_for([&] {
            run(executor, {origin});
            run(executor, {corner});
            return view.pointer() == expected;
        });
    };
    ASSERT_TRUE(lands_at(old_corner));
    {
        OutputMode smaller(view, 800, 600);
        EXPECT_TRUE(lands_at({799, 599}));
        auto size = injector->primary_display_size();
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(*size, (platform::PhysicalSize{800, 600}));
    }
    EXPECT_TRUE(lands_at(old_corner));
}

TEST(X11Input, KeysGoByPositionAndNothingStaysDownAfterReleaseAll) {
    ServerView view;
    auto injector = make_injector();
    app::InputExecutor executor(*injector);
    int a_position = view.keycode_named("AC01");
    int left_control = view.keycode_named("LCTL");
    int alt = view.keycode_named("LALT");
    ASSERT_NE(a_position, 0);

    // On a French layout the key where US keyboards have A types Q; KeyA still means that key.
    ASSERT_EQ(std::system("setxkbmap fr"), 0);
    EXPECT_TRUE(wait_for([&] { return view.keysym_at(a_position) == XK_q; }));
    run(executor,
        {R"({"t":"key","code":"KeyA","down":true})", R"({"t":"key","code":"ControlLeft","down":true})",
         R"({"t":"key","code":"AltRight","down":true})", R"({"t":"down","b":2})", R"({"t":"down","b":1})"});
    std::vector<int> expected{a_position, left_control, alt};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(wait_for([&] {
        return view.keys_down() == expected && view.button_mask() == (Button2Mask | Button3Mask);
    })) << "keys down: " << view.keys_down().size();

    // A message reporting Ctrl up lets go of Control only.
    run(executor, {R"({"t":"move","x":0,"y":0,"mods":{"alt":true}})"});
    EXPECT_TRUE(wait_for([&] {
        auto down = view.keys_down();
        return down.size() == 2 && std::find(down.begin(), down.end(), left_control) == down.end();
    }));

    run(executor, {R"({"t":"release"})"});
    EXPECT_TRUE(wait_for([&] { return view.keys_down().empty() && view.button_mask() == 0; }));
    ASSERT_EQ(std::system("setxkbmap us"), 0);
}

TEST(X11Input, TextArrivesAsCharactersAndTheKeymapIsRestored) {
    ServerView view;
    RecordingWindow window;
    auto injector = make_injector();
    auto before = view.keymap();

    // More distinct characters than the server has free key codes (19 on Xvfb), so later texts
    // take key codes back from earlier characters. Each text waits for the reader, as a person
    // typing would: how long a loaded machine lets a reader lag is not this test's business.
    const std::string texts[] = {
        "h\xC3\xA9llo \xE2\x98\xBA \xF0\x9F\x98\x80 Zz", "abcdefghijklm", "nopqrstuvwxyz",
        "0123456789ABC", "DEFGHIJKLMNOP", "QRSTUVWXYZ!?",
    };
    std::string expected;
    for (const auto& text : texts) {
        InputEvent event = platform::UnicodeText{text};
        auto typed = injector->inject(std::span<const InputEvent>(&event, 1), {});
        ASSERT_TRUE(typed) << typed.error();
        expected += text;
        ASSERT_TRUE(wait_for([&] { return window.text() == expected; })) << window.text();
    }
    EXPECT_TRUE(view.keys_down().empty());
    injector.reset();
    EXPECT_EQ(view.keymap(), before) << "the keymap is back once the injector is gone";
}

// A client that reads its events late still sees the characters: their key codes keep their
// meaning after the typing returns.
TEST(X11Input, TextSurvivesAReaderThatIsLate) {
    ServerView view;
    RecordingWindow window;
    auto injector = make_injector();
    window.pause();
    InputEvent event = platform::UnicodeText{"l\xC3\xA4te \xE2\x98\xBA"};
    auto typed = injector->inject(std::span<const InputEvent>(&event, 1), {});
    ASSERT_TRUE(typed) << typed.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    window.resume();
    EXPECT_TRUE(wait_for([&] { return window.text() == "l\xC3\xA4te \xE2\x98\xBA"; })) << window.text();
}

TEST(X11Input, WheelNotchesAreButtonClicks) {
    ServerView view;
    RecordingWindow window;
    auto injector = make_injector();
    app::InputExecutor executor(*injector);
    // Over the test window, which takes the clicks.
    run(executor, {R"({"t":"move","x":0.1,"y":0.15})"});
    EXPECT_TRUE(wait_for([&] { return view.pointer().first > 100; }));
    run(executor, {R"({"t":"wheel","dx":-1,"dy":2})", R"({"t":"wheel","dx":1,"dy":-1})"});
    EXPECT_TRUE(wait_for([&] { return window.buttons() == std::vector<unsigned int>{5, 5, 6, 4, 7}; }))
        << window.buttons().size();
    EXPECT_EQ(view.button_mask(), 0u);
}

TEST(X11Input, DestroyingTheInjectorReleasesWhatItHolds) {
    ServerView view;
    auto injector = make_injector();
    std::vector<InputEvent> press{platform::VirtualKey{0x10, true}, platform::VirtualKey{0x5A, true},
                                  platform::PointerButton{0, true}};
    ASSERT_TRUE(injector->inject(press, {}));
    EXPECT_TRUE(wait_for([&] { return view.keys_down().size() == 2 && view.button_mask() == Button1Mask; }));
    injector.reset();
    EXPECT_TRUE(view.keys_down().empty());
    EXPECT_EQ(view.button_mask(), 0u);
}

TEST(X11Input, KeysWithoutAPlaceAreRefusedWithoutHarm) {
    auto injector = make_injector();
    InputEvent unknown = platform::VirtualKey{0xFF, true};
    auto result = injector->inject(std::span<const InputEvent>(&unknown, 1), {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("0xFF"), std::string::npos);
}

}  // namespace
}  // namespace murmelo
