// Input and sessions through the desktop portals. The key and text rules run anywhere; the
// *Integration suites talk to the real xdg-desktop-portal, whose backend is the test's fake
// (tests/fake_portal), inside tests/tools/with_gnome_headless.sh.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/wait.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/fake_portal_support.h"
#include "platform/linux/portal_capture.h"
#include "platform/linux/portal_input.h"
#include "platform/linux/portal_session.h"

namespace murmelo::platform {
namespace {

TEST(PortalKeys, VirtualKeysPressTheKeyAtTheSamePlaceAsOnX11) {
    // The X11 backend finds a virtual key's key by XKB key name; under the evdev rules that key's
    // X key code is the evdev code plus 8. Checked against xkeyboard-config's own keycodes.
    struct Case {
        std::uint16_t virtual_key;
        const char* xkb_name;
    };
    const Case cases[] = {
        {0x41, "AC01"}, {0x5A, "AB01"}, {0x30, "AE10"}, {0x31, "AE01"}, {0x0D, "RTRN"},
        {0x08, "BKSP"}, {0x12, "LALT"}, {0x5B, "LWIN"}, {0xA1, "RTSH"}, {0xA3, "RCTL"},
        {0x5D, "COMP"}, {0x2C, "PRSC"}, {0x60, "KP0"},  {0x69, "KP9"},  {0x6F, "KPDV"},
        {0x6E, "KPDL"}, {0x70, "FK01"}, {0x7B, "FK12"}, {0x83, "FK20"}, {0xC0, "TLDE"},
        {0xDC, "BKSL"}, {0xE2, "LSGT"}, {0x21, "PGUP"}, {0x28, "DOWN"},
    };
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    ASSERT_TRUE(context);
    xkb_rule_names names{"evdev", "pc105", "us", nullptr, nullptr};
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    ASSERT_TRUE(keymap);
    for (const auto& c : cases) {
        auto evdev = evdev_key_code(c.virtual_key);
        ASSERT_TRUE(evdev) << c.xkb_name;
        EXPECT_EQ(static_cast<xkb_keycode_t>(*evdev + 8),
                  xkb_keymap_key_by_name(keymap.get(), c.xkb_name))
            << c.xkb_name;
    }
    // The names the page sends for both sides of Alt and Meta arrive as one virtual key each.
    EXPECT_EQ(evdev_key_code(0xA0), evdev_key_code(0x10));
    for (int unknown : {0x00, 0x07, 0x15, 0x84, 0xFF})
        EXPECT_FALSE(evdev_key_code(static_cast<std::uint16_t>(unknown))) << unknown;
}

TEST(PortalKeys, ButtonsAreEvdevButtonCodes) {
    EXPECT_EQ(evdev_button_code(0), BTN_LEFT);
    EXPECT_EQ(evdev_button_code(1), BTN_MIDDLE);
    EXPECT_EQ(evdev_button_code(2), BTN_RIGHT);
    EXPECT_FALSE(evdev_button_code(3));
}

TEST(PortalDesktop, UnattendedControlIsRefusedOnGnomeUnderWaylandOnly) {
    struct Case {
        const char* session_type;
        const char* wayland_display;
        const char* desktop;
        bool refused;
    };
    const Case cases[] = {
        {"wayland", nullptr, "GNOME", true},
        {nullptr, "wayland-0", "ubuntu:GNOME", true},
        {"wayland", nullptr, "GNOME-Classic:GNOME", true},
        {"x11", nullptr, "GNOME", false},  // XTest needs nobody's click
        {"wayland", nullptr, "KDE", false},
        {"wayland", nullptr, "sway", false},
        {"wayland", nullptr, "NOTGNOME", false},
        {"wayland", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        auto env = [&c](std::string_view key) -> std::optional<std::string> {
            const char* value = key == "XDG_SESSION_TYPE"      ? c.session_type
                                : key == "WAYLAND_DISPLAY"     ? c.wayland_display
                                : key == "XDG_CURRENT_DESKTOP" ? c.desktop
                                                               : nullptr;
            if (!value) return std::nullopt;
            return std::string(value);
        };
        auto refusal = portal_unattended_refusal(env);
        EXPECT_EQ(refusal.has_value(), c.refused) << (c.desktop ? c.desktop : "(none)");
        if (refusal) {
            EXPECT_EQ(*refusal,
                      "on GNOME under Wayland every remote-control session waits for a click in "
                      "the desktop's own permission dialog, and nobody is at the computer to "
                      "give it");
        }
    }
}

TEST(PortalText, CharactersBecomeKeysymsTheLayoutHas) {
    struct Case {
        const char* layout;
        const char* text;
        std::vector<std::uint32_t> keysyms;
    };
    const Case cases[] = {
        {"us", "aZ1!", {0x61, 0x5A, 0x31, 0x21}},
        {"us", " ~", {0x20, 0x7E}},
        {"fr", "\xC3\xA9", {0xE9}},                      // é on its own key
        {"de", "\xE2\x82\xAC\xC3\xBC", {0x20AC, 0xFC}},  // € with AltGr, ü
    };
    for (const auto& c : cases) {
        auto layout = KeyboardLayout::from_names(c.layout, "");
        ASSERT_TRUE(layout) << layout.error();
        auto keysyms = keysyms_for_text(c.text, *layout);
        ASSERT_TRUE(keysyms) << c.layout << ": " << keysyms.error();
        EXPECT_EQ(*keysyms, c.keysyms) << c.layout << " " << c.text;
    }
}

TEST(PortalText, ACharacterTheLayoutLacksIsRefusedByName) {
    struct Case {
        const char* layout;
        const char* text;
        const char* refused;
    };
    const Case cases[] = {
        {"us", "caf\xC3\xA9",
         "cannot type \"\xC3\xA9\" (U+00E9): the keyboard layout us has no key for it"},
        {"de", "ok \xE4\xB8\xAD",
         "cannot type \"\xE4\xB8\xAD\" (U+4E2D): the keyboard layout de has no key for it"},
        {"us", "\xF0\x9F\x98\x80",
         "cannot type \"\xF0\x9F\x98\x80\" (U+1F600): the keyboard layout us has no key for it"},
    };
    for (const auto& c : cases) {
        auto layout = KeyboardLayout::from_names(c.layout, "");
        ASSERT_TRUE(layout) << layout.error();
        auto keysyms = keysyms_for_text(c.text, *layout);
        ASSERT_FALSE(keysyms) << c.text;
        EXPECT_EQ(keysyms.error(), c.refused);
    }
}

// The fake backend's control side.
class FakePortal : public FakeBackendControl {
public:
    FakePortal()
        : FakeBackendControl("org.freedesktop.impl.portal.desktop.murmelofake",
                             "org.murmelo.FakePortal") {}
    void answer(const char* method, std::uint32_t code) {
        call("Answer", g_variant_new("(su)", method, code));
    }
    void close_sessions() { call("CloseSessions", nullptr); }
    std::vector<std::string> sessions() { return lines("Sessions"); }
    void use_stream(std::uint32_t node) { call("UseStream", g_variant_new("(u)", node)); }
};

std::shared_ptr<PortalBus> connect_bus(
    std::chrono::milliseconds answer = std::chrono::seconds(30)) {
    auto bus = PortalBus::connect(PortalBus::Timeouts{std::chrono::seconds(10), answer});
    EXPECT_TRUE(bus) << bus.error();
    return bus ? std::shared_ptr<PortalBus>(std::move(*bus)) : nullptr;
}

PortalInputInjector::SessionStarter starter_on(std::shared_ptr<PortalBus> bus, int* starts = nullptr) {
    return [bus, starts](const PortalSession::Options& options, std::stop_token stop) {
        if (starts) ++*starts;
        return PortalSession::start(bus, options, std::move(stop));
    };
}

// The input calls only: what the desktop was asked to inject.
std::vector<std::string> input_calls(FakePortal& fake) {
    std::vector<std::string> notifications;
    for (auto& line : fake.calls()) {
        if (line.starts_with("Notify")) notifications.push_back(line);
    }
    return notifications;
}

// The rest: the sessions the desktop was asked for, one SelectSources each, and its dialogs.
std::vector<std::string> session_calls(FakePortal& fake) {
    std::vector<std::string> asked;
    for (auto& line : fake.calls()) {
        if (!line.starts_with("Notify")) asked.push_back(line);
    }
    return asked;
}

TEST(PortalIntegration, ABusDroppedRightAfterItWasMadeEndsItsWatcher) {
    // As at start-up on a desktop without global shortcuts: the bus goes before its watcher
    // thread may have entered its loop. Each drop must end that thread.
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto ended = outcome->get_future();
    std::thread([outcome] {
        for (int i = 0; i < 200; ++i) {
            auto bus = PortalBus::connect(PortalBus::Timeouts{std::chrono::seconds(10),
                                                              std::chrono::seconds(10)});
            if (!bus) return outcome->set_value(bus.error());
        }
        outcome->set_value("");
    }).detach();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "a dropped bus waited for its watcher for ever";
    EXPECT_EQ(ended.get(), "");
}

TEST(PortalIntegration, ControlSessionAsksForKeyboardPointerAndOneMonitor) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    auto session = PortalSession::start(bus, {PortalAccess::Control, std::nullopt});
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ((*session)->stream().node_id, 42U);
    EXPECT_EQ((*session)->stream().width, 1280);
    EXPECT_EQ((*session)->stream().height, 720);
    // Keyboard and pointer; a monitor, not remembered (remote desktop sessions cannot be).
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"SelectDevices 3", "SelectSources 1 0"}));
}

TEST(PortalIntegration, InputReachesTheDesktopAsEvdevCodesStreamPositionsAndKeysyms) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    PortalInputInjector injector(starter_on(bus), KeyboardLayout::from_names("us", ""));
    ASSERT_TRUE(injector.begin_control({}, {}));
    auto size = injector.primary_display_size();
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 1280U);
    EXPECT_EQ(size->height, 720U);
    // Moves come in display units: the right edge is the stream's last pixel column.
    const InputEvent events[] = {
        PointerMove{1, 0},       PointerButton{0, true},   PointerButton{0, false},
        PointerButton{2, true},  Wheel{false, 3},          Wheel{true, -2},
        VirtualKey{0x41, true},  VirtualKey{0xA3, true},   VirtualKey{0xA3, false},
        VirtualKey{0x41, false}, UnicodeText{"A\xC3\xA4"},
    };
    // ä is not on the US layout: the text fails whole, after everything before it went out.
    auto done = injector.inject(events, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "cannot type \"\xC3\xA4\" (U+00E4): the keyboard layout us has no key for it");
    const InputEvent typed[] = {UnicodeText{"A!"}};
    ASSERT_TRUE(injector.inject(typed, {}));
    // Each session begins with a Shift tap (the compositor's keyboard comes with the first key).
    EXPECT_EQ(input_calls(fake), (std::vector<std::string>{
                                     "NotifyKeyboardKeycode 42 1",
                                     "NotifyKeyboardKeycode 42 0",
                                     "NotifyPointerMotionAbsolute 42 1279.0 0.0",
                                     "NotifyPointerButton 272 1",
                                     "NotifyPointerButton 272 0",
                                     "NotifyPointerButton 273 1",
                                     "NotifyPointerAxisDiscrete 0 3",
                                     "NotifyPointerAxisDiscrete 1 -2",
                                     "NotifyKeyboardKeycode 30 1",
                                     "NotifyKeyboardKeycode 97 1",
                                     "NotifyKeyboardKeycode 97 0",
                                     "NotifyKeyboardKeycode 30 0",
                                     "NotifyKeyboardKeysym 0x41 1",
                                     "NotifyKeyboardKeysym 0x41 0",
                                     "NotifyKeyboardKeysym 0x21 1",
                                     "NotifyKeyboardKeysym 0x21 0",
                                 }));
}

TEST(PortalIntegration, WhatIsStillHeldIsReleasedWhenTheInjectorGoes) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    {
        PortalInputInjector injector(starter_on(bus), KeyboardLayout::from_names("us", ""));
        ASSERT_TRUE(injector.begin_control({}, {}));
        const InputEvent events[] = {VirtualKey{0x11, true}, PointerButton{1, true},
                                     VirtualKey{0x53, true}, VirtualKey{0x53, false}};
        ASSERT_TRUE(injector.inject(events, {}));
    }
    EXPECT_EQ(input_calls(fake), (std::vector<std::string>{
                                     "NotifyKeyboardKeycode 42 1",
                                     "NotifyKeyboardKeycode 42 0",
                                     "NotifyKeyboardKeycode 29 1",
                                     "NotifyPointerButton 274 1",
                                     "NotifyKeyboardKeycode 31 1",
                                     "NotifyKeyboardKeycode 31 0",
                                     "NotifyKeyboardKeycode 29 0",
                                     "NotifyPointerButton 274 0",
                                 }));
}

TEST(PortalIntegration, ARefusalAtAnyStepEndsTheStartWithTheReason) {
    struct Case {
        const char* method;
        std::uint32_t code;
        const char* error;
    };
    const Case cases[] = {
        {"CreateSession", 1, "remote control was refused in the desktop's permission dialog"},
        {"SelectDevices", 1, "remote control was refused in the desktop's permission dialog"},
        {"SelectSources", 1, "remote control was refused in the desktop's permission dialog"},
        {"Start", 1, "remote control was refused in the desktop's permission dialog"},
        {"CreateSession", 2, "the desktop could not start remote control (CreateSession failed)"},
        {"SelectDevices", 2, "the desktop could not start remote control (SelectDevices failed)"},
        {"SelectSources", 2, "the desktop could not start remote control (SelectSources failed)"},
        {"Start", 2, "the desktop could not start remote control (Start failed)"},
    };
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    for (const auto& c : cases) {
        FakePortal fake;
        fake.answer(c.method, c.code);
        auto session = PortalSession::start(bus, {PortalAccess::Control, std::nullopt});
        ASSERT_FALSE(session) << c.method << " " << c.code;
        EXPECT_EQ(session.error(), c.error);
    }
}

TEST(PortalIntegration, ADesktopThatNeverAnswersIsGivenUpOn) {
    FakePortal fake;
    fake.answer("Start", 99);
    auto bus = connect_bus(std::chrono::seconds(1));
    ASSERT_TRUE(bus);
    auto session = PortalSession::start(bus, {PortalAccess::Control, std::nullopt});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "the desktop did not answer Start within 1 s");
    // The same connection goes on working afterwards.
    fake.answer("Start", 0);
    auto again = PortalSession::start(bus, {PortalAccess::Control, std::nullopt});
    EXPECT_TRUE(again) << again.error();
}

// Waits up to `limit` for `done`, looking every 50 ms.
template <typename Condition>
bool wait_for(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_usleep(50000);
    }
    return true;
}

// What the injector was told about the desktop ending control, from whatever thread.
struct EndedNotices {
    std::mutex mutex;
    std::vector<std::string> reasons;
    InputInjector::ControlEnded callback() {
        return [this](std::string reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(std::move(reason));
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return reasons;
    }
};

TEST(PortalIntegration, ADesktopThatEndsControlSaysSoAndInputStopsUntilTheNextSession) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    int starts = 0;
    PortalInputInjector injector(starter_on(bus, &starts), KeyboardLayout::from_names("us", ""));
    EndedNotices notices;
    ASSERT_TRUE(injector.begin_control({}, notices.callback()));
    const InputEvent move[] = {PointerMove{0.5, 0.5}};
    ASSERT_TRUE(injector.inject(move, {}));
    fake.close_sessions();
    // Told without any input to notice it by.
    ASSERT_TRUE(wait_for([&] { return !notices.seen().empty(); }));
    EXPECT_EQ(notices.seen(), std::vector<std::string>{"the desktop ended remote control"});
    for (int i = 0; i < 3; ++i) {
        auto again = injector.inject(move, {});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the desktop ended remote control");
    }
    EXPECT_EQ(starts, 1) << "events never start a session of their own";

    // The next control session asks again; ending it closes the desktop's session without
    // anybody being told the desktop ended it.
    ASSERT_TRUE(injector.begin_control({}, notices.callback()));
    EXPECT_EQ(starts, 2);
    ASSERT_TRUE(injector.inject(move, {}));
    injector.end_control();
    auto after = injector.inject(move, {});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "remote control has ended");
    fake.close_sessions();
    g_usleep(300000);  // a notice that came now would be wrong; nothing to wait for
    EXPECT_EQ(notices.seen().size(), 1U);
    EXPECT_EQ(input_calls(fake), (std::vector<std::string>{
                                     "NotifyKeyboardKeycode 42 1",
                                     "NotifyKeyboardKeycode 42 0",
                                     "NotifyPointerMotionAbsolute 42 640.0 360.0",
                                     "NotifyKeyboardKeycode 42 1",
                                     "NotifyKeyboardKeycode 42 0",
                                     "NotifyPointerMotionAbsolute 42 640.0 360.0",
                                 }));
}

TEST(PortalIntegration, ARefusedControlSessionIsNotAskedForAgainByInput) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    fake.answer("Start", 1);
    PortalInputInjector injector(starter_on(bus), KeyboardLayout::from_names("us", ""));
    auto begun = injector.begin_control({}, {});
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "remote control was refused in the desktop's permission dialog");
    const InputEvent move[] = {PointerMove{0.5, 0.5}};
    for (int i = 0; i < 3; ++i) {
        auto injected = injector.inject(move, {});
        ASSERT_FALSE(injected);
        EXPECT_EQ(injected.error(), "remote control was refused in the desktop's permission dialog");
        auto size = injector.primary_display_size();
        ASSERT_FALSE(size);
    }
    const auto calls = fake.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SelectDevices 3"), 1);
}

// The control session ends while the desktop's dialog still waits: the dialog is given up, and
// the wait holds up no other call on the same connection meanwhile.
TEST(PortalIntegration, AStopGivesUpTheDialogWhichBlocksNoOtherCall) {
    FakePortal fake;
    fake.answer("Start", 99);
    auto bus = connect_bus(std::chrono::minutes(5));
    ASSERT_TRUE(bus);
    PortalInputInjector injector(starter_on(bus), KeyboardLayout::from_names("us", ""));
    std::stop_source stop;
    std::promise<Result<void>> begun;
    std::thread input([&] { begun.set_value(injector.begin_control(stop.get_token(), {})); });
    auto result = begun.get_future();
    const bool asked = wait_for([&] {
        const auto calls = fake.calls();
        return std::find(calls.begin(), calls.end(), "SelectSources 1 0") != calls.end();
    });
    if (asked) {
        // SelectSources is answered before Start is asked; give Start a moment to be waiting.
        g_usleep(200000);
        auto version = bus->interface_version(portal_screen_cast);
        EXPECT_TRUE(version && *version) << "another call while the dialog waits";
        EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    stop.request_stop();
    input.join();
    ASSERT_TRUE(asked);
    auto outcome = result.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the wait for the desktop's answer to Start was given up");
}

TEST(PortalIntegration, CaptureAloneIsRememberedByRestoreToken) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    auto first = PortalSession::start(bus, {PortalAccess::CaptureOnly, std::nullopt});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->restore_token());
    auto second =
        PortalSession::start(bus, {PortalAccess::CaptureOnly, *(*first)->restore_token()});
    ASSERT_TRUE(second) << second.error();
    // No devices asked for; kept until revoked (2); the second time the portal found the choice
    // the desktop stored under the token and gave it back to the desktop.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"SelectSources 1 2",
                                                      "SelectSources 1 2 restoring monitor-0"}));
    fake.answer("SelectSources", 1);
    auto refused = PortalSession::start(bus, {PortalAccess::CaptureOnly, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "screen capture was refused in the desktop's permission dialog");
}

// Run against a backend that implements ScreenCast only, as on wlroots desktops.
TEST(PortalWithoutRemoteDesktopIntegration, ControlIsRefusedWithTheReasonCaptureStillWorks) {
    FakePortal fake;
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    auto control = PortalSession::start(bus, {PortalAccess::Control, std::nullopt});
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error(), "this desktop offers no remote-control permission");
    // Control begins and is refused at once, with the reason; the peer's input goes nowhere.
    PortalInputInjector injector(starter_on(bus), KeyboardLayout::from_names("us", ""));
    auto begun = injector.begin_control({}, {});
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "this desktop offers no remote-control permission");
    const InputEvent move[] = {PointerMove{1, 1}};
    auto injected = injector.inject(move, {});
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error(), "this desktop offers no remote-control permission");
    auto capture = PortalSession::start(bus, {PortalAccess::CaptureOnly, std::nullopt});
    EXPECT_TRUE(capture) << capture.error();
}

// Against GNOME's own portal backend and mutter in tests/tools/with_gnome_headless.sh. The
// desktop's dialog is answered by tests/tools/approve_gnome_dialog.py as a person would.
class DialogAnswer {
public:
    explicit DialogAnswer(const char* dialog)
        : m_thread([dialog, this] {
              const std::string helper =
                  std::string(MURMELO_SOURCE_DIR) + "/tests/tools/approve_gnome_dialog.py";
              const char* argv[] = {helper.c_str(), dialog, nullptr};
              GError* error = nullptr;
              if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT,
                                nullptr, nullptr, nullptr, nullptr, &m_status, &error)) {
                  m_problem = error->message;
                  g_error_free(error);
              }
          }) {}
    ~DialogAnswer() { finish(); }
    // True when the helper found the dialog and pressed its keys.
    bool finish() {
        if (m_thread.joinable()) m_thread.join();
        return m_problem.empty() && g_spawn_check_wait_status(m_status, nullptr);
    }

private:
    int m_status = -1;
    std::string m_problem;
    std::thread m_thread;
};

struct Pixel {
    std::uint8_t r, g, b;
    bool operator==(const Pixel&) const = default;
};

Pixel pixel_at(const ImageView& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.pixels + static_cast<std::size_t>(y) * frame.stride + x * 4;
    if (frame.format == PixelFormat::Bgrx) return {p[2], p[1], p[0]};
    return {p[0], p[1], p[2]};
}

// A full-screen window of one colour, shown by tests/tools/show_colour.py while it lives.
class ColourWindow {
public:
    explicit ColourWindow(const char* rrggbb) {
        const std::string helper = std::string(MURMELO_SOURCE_DIR) + "/tests/tools/show_colour.py";
        const char* argv[] = {helper.c_str(), rrggbb, nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                           nullptr, nullptr, &m_pid, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~ColourWindow() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    GPid m_pid = 0;
};

// Captures until the centre shows `wanted` (the window may take a while to come up); returns
// the last frame's corners and centre.
std::vector<Pixel> capture_until(PortalScreenCapture& capture, const MonitorRecord& monitor,
                                 Pixel wanted) {
    std::vector<Pixel> seen;
    for (int attempt = 0; attempt < 150; ++attempt) {
        seen.clear();
        auto taken = capture.capture(monitor, [&](const ImageView& frame) -> Result<void> {
            EXPECT_EQ(frame.width, 1280U);
            EXPECT_EQ(frame.height, 720U);
            if (frame.width != 1280 || frame.height != 720) return make_error("wrong size");
            seen = {pixel_at(frame, 0, 0), pixel_at(frame, 1279, 0), pixel_at(frame, 0, 719),
                    pixel_at(frame, 1279, 719), pixel_at(frame, 640, 360)};
            return {};
        });
        if (!taken) {
            ADD_FAILURE() << taken.error();
            return seen;
        }
        if (seen.back() == wanted) return seen;
        g_usleep(200000);
    }
    return seen;
}

// A PipeWire video source of one colour, standing in for the monitor a desktop shares: the fake
// backend hands out its node, and the frames come through the real portal's PipeWire remote.
// Steady, it sends a frame every 50 ms; else, as a desktop does, one when it starts and one
// for each new colour.
class ColourStream {
public:
    explicit ColourStream(Pixel colour, bool steady = true) : m_rows(height, colour), m_steady(steady) {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("test-colour", nullptr);
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_loop || !m_context || pw_thread_loop_start(m_loop) < 0) {
            ADD_FAILURE() << "cannot start a PipeWire loop";
            return;
        }
        pw_thread_loop_lock(m_loop);
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (m_core) {
            m_timer = pw_loop_add_timer(pw_thread_loop_get_loop(m_loop), on_timer, this);
            m_stream =
                pw_stream_new(m_core, "test-colour",
                              pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
            pw_stream_add_listener(m_stream, &m_listener, &events(), this);
            std::uint8_t buffer[512];
            spa_pod_builder b{};
            spa_pod_builder_init(&b, buffer, sizeof buffer);
            spa_pod_frame object{};
            spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
            spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
            spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
            spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
            spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
            spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
            spa_pod_builder_rectangle(&b, width, height);
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
            spa_pod_builder_fraction(&b, 20, 1);
            const spa_pod* params[] = {
                static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};
            pw_stream_connect(
                m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                params, 1);
        }
        pw_thread_loop_unlock(m_loop);
        if (!m_core) ADD_FAILURE() << "cannot reach PipeWire";
    }
    ~ColourStream() {
        if (m_loop) {
            pw_thread_loop_lock(m_loop);
            if (m_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_timer);
            if (m_stream) pw_stream_destroy(m_stream);
            if (m_core) pw_core_disconnect(m_core);
            pw_thread_loop_unlock(m_loop);
            pw_thread_loop_stop(m_loop);
        }
        if (m_context) pw_context_destroy(m_context);
        if (m_loop) pw_thread_loop_destroy(m_loop);
    }
    ColourStream(const ColourStream&) = delete;
    ColourStream& operator=(const ColourStream&) = delete;

    // Paints `rows` (every row when none are named) and sends a picture saying where it was drawn.
    void set_colour(Pixel colour, std::optional<RowSpan> rows = std::nullopt) {
        pw_thread_loop_lock(m_loop);
        const RowSpan painted = rows.value_or(RowSpan{0, height});
        std::fill(m_rows.begin() + painted.top, m_rows.begin() + painted.bottom, colour);
        m_damage = painted;
        timespec soon{0, 1};
        pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_timer, &soon, nullptr, false);
        pw_thread_loop_unlock(m_loop);
    }

    // The source's node once PipeWire has made it; 0 when it never came.
    std::uint32_t node_id() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_node != 0; });
        return m_node;
    }

    static constexpr std::uint32_t width = 320;
    static constexpr std::uint32_t height = 180;

private:
    static const pw_stream_events& events() {
        static const pw_stream_events table = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = on_state_changed;
            e.param_changed = on_param_changed;
            e.process = on_process;
            return e;
        }();
        return table;
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<ColourStream*>(data);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            std::lock_guard lock(self->m_mutex);
            self->m_node = pw_stream_get_node_id(self->m_stream);
            self->m_changed.notify_all();
        }
        // Frames while somebody watches.
        timespec start{0, 1};
        timespec interval{0, 50 * 1000 * 1000};
        const bool streaming = state == PW_STREAM_STATE_STREAMING;
        pw_loop_update_timer(pw_thread_loop_get_loop(self->m_loop), self->m_timer,
                             streaming ? &start : nullptr,
                             streaming && self->m_steady ? &interval : nullptr, false);
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<ColourStream*>(data);
        if (!param || id != SPA_PARAM_Format) return;
        std::uint8_t buffer[256];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        spa_pod_frame object{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
        spa_pod_builder_int(&b, 4);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_blocks, 0);
        spa_pod_builder_int(&b, 1);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_size, 0);
        spa_pod_builder_int(&b, static_cast<std::int32_t>(width * 4 * height));
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_stride, 0);
        spa_pod_builder_int(&b, static_cast<std::int32_t>(width * 4));
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
        spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
        const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
        spa_pod_frame meta{};
        spa_pod_builder_push_object(&b, &meta, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
        spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
        spa_pod_builder_id(&b, SPA_META_VideoDamage);
        spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
        spa_pod_builder_int(&b, static_cast<std::int32_t>(sizeof(spa_meta_region) * 4));
        const spa_pod* params[] = {buffers, static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &meta))};
        pw_stream_update_params(self->m_stream, params, 2);
    }

    static void on_timer(void* data, std::uint64_t) {
        pw_stream_trigger_process(static_cast<ColourStream*>(data)->m_stream);
    }

    static void on_process(void* data) {
        auto* self = static_cast<ColourStream*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (!buffer) return;
        spa_data& plane = buffer->buffer->datas[0];
        const std::uint32_t size = width * 4 * height;
        if (plane.data && plane.maxsize >= size) {
            auto* pixels = static_cast<std::uint8_t*>(plane.data);
            for (std::uint32_t i = 0; i < size; i += 4) {
                const Pixel colour = self->m_rows[i / 4 / width];
                pixels[i] = colour.b;
                pixels[i + 1] = colour.g;
                pixels[i + 2] = colour.r;
                pixels[i + 3] = 0xFF;
            }
            // Where this picture was drawn on: the rows painted last, else all of it.
            if (spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage)) {
                const RowSpan drawn = self->m_damage.value_or(RowSpan{0, height});
                self->m_damage.reset();
                spa_meta_region* region = nullptr;
                bool first = true;
                spa_meta_for_each(region, meta) {
                    region->region = spa_region{};  // empty: the list ends here
                    if (first) {
                        region->region.position = SPA_POINT(0, static_cast<std::int32_t>(drawn.top));
                        region->region.size = SPA_RECTANGLE(width, drawn.bottom - drawn.top);
                    }
                    first = false;
                }
            }
            plane.chunk->offset = 0;
            plane.chunk->size = size;
            plane.chunk->stride = static_cast<std::int32_t>(width * 4);
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    std::vector<Pixel> m_rows;            // each row's colour; changed under the loop's lock
    std::optional<RowSpan> m_damage;      // painted since the last picture
    const bool m_steady;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_source* m_timer = nullptr;
    spa_hook m_listener{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint32_t m_node = 0;
};

// The colour in the middle of the picture a capture takes now.
Result<Pixel> centre_colour(PortalScreenCapture& capture) {
    auto monitors = capture.monitors();
    if (!monitors) return Error{monitors.error()};
    if (monitors->size() != 1) return make_error("not one monitor");
    Pixel seen{};
    auto taken = capture.capture((*monitors)[0], [&](const ImageView& frame) -> Result<void> {
        seen = pixel_at(frame, frame.width / 2, frame.height / 2);
        return {};
    });
    if (!taken) return Error{taken.error()};
    return seen;
}

// Input and capture as the program wires them on Wayland: one connection, the control session
// lent to capture. Capture's own sessions are counted; the desktop's token is kept in a folder of
// the test's own.
struct ControlAndCapture {
    std::shared_ptr<PortalBus> bus = connect_bus();
    std::shared_ptr<PortalSessionShare> share = std::make_shared<PortalSessionShare>();
    std::filesystem::path token_file =
        std::filesystem::path(g_get_user_runtime_dir()) / "shared-stream" / "screen-capture-token";
    int capture_sessions = 0;
    PortalInputInjector injector{starter_on(bus), KeyboardLayout::from_names("us", ""), share};
    PortalScreenCapture capture{[this](const PortalSession::Options& options) {
                                    ++capture_sessions;
                                    return PortalSession::start(bus, options);
                                },
                                token_file, share};

    ControlAndCapture() { std::filesystem::remove_all(token_file.parent_path()); }
};

const Pixel red{0xE0, 0x20, 0x20};
const Pixel blue{0x20, 0x40, 0xE0};

TEST(PortalIntegration, CaptureDuringControlUsesControlsStreamAndAsksNobodyAgain) {
    FakePortal fake;
    ColourStream control_screen(red);
    ColourStream capture_screen(blue);
    ASSERT_NE(control_screen.node_id(), 0U);
    ASSERT_NE(capture_screen.node_id(), 0U);
    ControlAndCapture subject;
    ASSERT_TRUE(subject.bus);

    fake.use_stream(control_screen.node_id());
    ASSERT_TRUE(subject.injector.begin_control({}, {}));
    auto seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, red);
    EXPECT_EQ(subject.capture_sessions, 0);
    // One session, one dialog: control's.
    EXPECT_EQ(session_calls(fake),
              (std::vector<std::string>{"SelectDevices 3", "SelectSources 1 0"}));

    // Once control has ended, capture asks for a session of its own and keeps the desktop's token.
    subject.injector.end_control();
    ASSERT_TRUE(wait_for([&] { return fake.sessions().empty(); }));
    fake.use_stream(capture_screen.node_id());
    seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, blue);
    EXPECT_EQ(subject.capture_sessions, 1);
    EXPECT_TRUE(std::filesystem::exists(subject.token_file));

    // Capture's own session stays open through the next control session, idle: the pictures show
    // the monitor control shares, and afterwards capture goes on without asking anybody.
    fake.use_stream(control_screen.node_id());
    ASSERT_TRUE(subject.injector.begin_control({}, {}));
    seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, red);
    subject.injector.end_control();
    seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, blue);
    EXPECT_EQ(subject.capture_sessions, 1);
    EXPECT_EQ(session_calls(fake),
              (std::vector<std::string>{"SelectDevices 3", "SelectSources 1 0", "SelectSources 1 2",
                                        "SelectDevices 3", "SelectSources 1 0"}));
}

TEST(PortalIntegration, ALookSaysUnchangedUntilTheDesktopSendsANewPicture) {
    FakePortal fake;
    ColourStream quiet_screen(red, false);
    ColourStream control_screen(blue);
    ASSERT_NE(quiet_screen.node_id(), 0U);
    ASSERT_NE(control_screen.node_id(), 0U);
    fake.use_stream(quiet_screen.node_id());
    ControlAndCapture subject;
    ASSERT_TRUE(subject.bus);
    auto monitors = subject.capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1U);
    const MonitorRecord monitor = (*monitors)[0];
    auto look = [&] { return subject.capture.look(monitor).change; };

    // As capture_frame does: a look, then a capture unless the look says Unchanged.
    EXPECT_EQ(look(), ScreenChange::Changed);  // no stream read yet
    auto seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(look(), ScreenChange::Changed);  // the first look at this stream
    seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, red);
    EXPECT_EQ(look(), ScreenChange::Unchanged);
    EXPECT_EQ(look(), ScreenChange::Unchanged);

    quiet_screen.set_colour(blue);
    EXPECT_TRUE(wait_for([&] { return look() == ScreenChange::Changed; }));
    seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, blue);
    EXPECT_EQ(look(), ScreenChange::Unchanged);
    // A look at another monitor, and the next look at this one starts afresh.
    EXPECT_EQ(subject.capture.look(MonitorRecord{}).change, ScreenChange::Changed);
    EXPECT_EQ(look(), ScreenChange::Changed);
    EXPECT_EQ(look(), ScreenChange::Unchanged);

    // The desktop says which rows its pictures were drawn on.
    quiet_screen.set_colour(red, RowSpan{40, 60});
    ScreenLook seen_rows;
    EXPECT_TRUE(wait_for([&] {
        seen_rows = subject.capture.look(monitor);
        return seen_rows.change == ScreenChange::Changed;
    }));
    EXPECT_EQ(seen_rows.rows, (std::vector<RowSpan>{{40, 60}}));
    auto rows_seen = [&](std::uint32_t y) {
        Pixel at{};
        EXPECT_TRUE(subject.capture.capture(monitor, [&](const ImageView& frame) -> Result<void> {
            at = pixel_at(frame, 3, y);
            return {};
        }));
        return at;
    };
    EXPECT_EQ(rows_seen(50), red);
    EXPECT_EQ(rows_seen(ColourStream::height / 2), blue);
    EXPECT_EQ(look(), ScreenChange::Unchanged);

    // Control's stream is another one: the next capture reads that.
    fake.use_stream(control_screen.node_id());
    ASSERT_TRUE(subject.injector.begin_control({}, {}));
    EXPECT_EQ(look(), ScreenChange::Changed);
    subject.injector.end_control();
}

TEST(PortalIntegration, ControlEndingDuringACaptureClosesItsSessionAtOnceAndTheCaptureFinishes) {
    FakePortal fake;
    ColourStream control_screen(red);
    ASSERT_NE(control_screen.node_id(), 0U);
    fake.use_stream(control_screen.node_id());
    ControlAndCapture subject;
    ASSERT_TRUE(subject.bus);
    ASSERT_TRUE(subject.injector.begin_control({}, {}));
    auto monitors = subject.capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1U);
    bool closed = false;
    Pixel seen{};
    auto taken =
        subject.capture.capture((*monitors)[0], [&](const ImageView& frame) -> Result<void> {
            // The input thread ends control while capture still holds the session's picture.
            subject.injector.end_control();
            closed = wait_for([&] { return fake.sessions().empty(); });
            seen = pixel_at(frame, frame.width / 2, frame.height / 2);
            return {};
        });
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(closed) << "the desktop's session waited for the capture";
    EXPECT_EQ(seen, red);
    EXPECT_EQ(subject.capture_sessions, 0);
    // The next capture has no control session to use: it asks for its own.
    auto next = centre_colour(subject.capture);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(subject.capture_sessions, 1);
}

TEST(PortalIntegration, ACaptureAfterTheDesktopEndedControlAsksForItsOwnSession) {
    FakePortal fake;
    ColourStream control_screen(red);
    ColourStream capture_screen(blue);
    ASSERT_NE(control_screen.node_id(), 0U);
    ASSERT_NE(capture_screen.node_id(), 0U);
    fake.use_stream(control_screen.node_id());
    ControlAndCapture subject;
    ASSERT_TRUE(subject.bus);
    EndedNotices notices;
    ASSERT_TRUE(subject.injector.begin_control({}, notices.callback()));
    auto seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, red);
    // The input thread has not looked at its session since; capture learns of the end by itself.
    fake.close_sessions();
    ASSERT_TRUE(wait_for([&] { return !notices.seen().empty(); }));
    fake.use_stream(capture_screen.node_id());
    seen = centre_colour(subject.capture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, blue);
    EXPECT_EQ(subject.capture_sessions, 1);
}

TEST(PortalGnomeIntegration, CaptureIsAskedForOnceThenRestoredFromTheKeptToken) {
    auto bus = connect_bus(std::chrono::seconds(90));
    ASSERT_TRUE(bus);
    const std::filesystem::path token_file = std::filesystem::path(g_get_user_config_dir()) /
                                             "app.murmelo.helper" / "portal-capture-token";
    auto starter = [bus](const PortalSession::Options& options) {
        return PortalSession::start(bus, options);
    };
    const Pixel orange{0xFF, 0x80, 0x00};
    const std::vector<Pixel> all_orange(5, orange);
    {
        PortalScreenCapture capture(starter, token_file);
        DialogAnswer answer("screen-cast");
        auto monitors = capture.monitors();
        ASSERT_TRUE(answer.finish());
        ASSERT_TRUE(monitors) << monitors.error();
        ASSERT_EQ(monitors->size(), 1U);
        EXPECT_EQ((*monitors)[0].width, 1280U);
        EXPECT_EQ((*monitors)[0].height, 720U);
        EXPECT_TRUE((*monitors)[0].primary);
        ColourWindow window("ff8000");
        EXPECT_EQ(capture_until(capture, (*monitors)[0], orange), all_orange);
    }
    ASSERT_TRUE(std::filesystem::exists(token_file));

    // A new capture with the kept token needs no answer from anybody.
    PortalScreenCapture again(starter, token_file);
    auto monitors = again.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    const Pixel teal{0x00, 0x80, 0x80};
    ColourWindow window("008080");
    EXPECT_EQ(capture_until(again, (*monitors)[0], teal), std::vector<Pixel>(5, teal));
}

// wev, a Wayland client that prints every input event it receives, its output kept in a file.
class EventViewer {
public:
    EventViewer() : m_log(std::filesystem::path(g_get_user_runtime_dir()) / "wev.log") {
        // Line-buffered: wev writes with stdio, and the test reads while it runs.
        const std::string command = "exec stdbuf -oL wev > '" + m_log.string() + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                           nullptr, nullptr, &m_pid, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~EventViewer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    std::string output() const {
        gchar* text = nullptr;
        if (!g_file_get_contents(m_log.c_str(), &text, nullptr, nullptr)) return {};
        std::string result(text);
        g_free(text);
        return result;
    }
    // Waits until the output holds every one of `wanted`, in that order.
    bool saw(const std::vector<std::string>& wanted,
             std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        for (auto waited = std::chrono::milliseconds(0); waited <= limit;
             waited += std::chrono::milliseconds(100)) {
            const std::string text = output();
            std::size_t at = 0;
            bool all = true;
            for (const auto& item : wanted) {
                at = text.find(item, at);
                if (at == std::string::npos) {
                    all = false;
                    break;
                }
                at += item.size();
            }
            if (all) return true;
            g_usleep(100000);
        }
        return false;
    }

    // Where the pointer last was in the viewer's window, from its last "x, y:" line.
    std::optional<std::pair<double, double>> last_position() const {
        const std::string text = output();
        const auto at = text.rfind("x, y: ");
        if (at == std::string::npos) return std::nullopt;
        double x = 0;
        double y = 0;
        if (std::sscanf(text.c_str() + at, "x, y: %lf, %lf", &x, &y) != 2) return std::nullopt;
        return std::pair{x, y};
    }

private:
    std::filesystem::path m_log;
    GPid m_pid = 0;
};

TEST(PortalGnomeIntegration, InputReachesWaylandWindowsAfterTheDesktopsDialog) {
    EventViewer wev;
    auto bus = connect_bus(std::chrono::seconds(90));
    ASSERT_TRUE(bus);
    PortalInputInjector injector(starter_on(bus), KeyboardLayout::from_names("us", ""));
    DialogAnswer answer("remote-desktop");
    auto begun = injector.begin_control({}, {});
    ASSERT_TRUE(answer.finish());
    ASSERT_TRUE(begun) << begun.error();
    auto size = injector.primary_display_size();
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 1280U);
    EXPECT_EQ(size->height, 720U);
    // The compositor gives the viewer a keyboard of this session's only once the session's first
    // key arrives, and that key may land before the viewer has it: tap until one is seen.
    const InputEvent tap[] = {VirtualKey{0x41, true}, VirtualKey{0x41, false}};
    bool tapped = false;
    for (int attempt = 0; attempt < 20 && !tapped; ++attempt) {
        ASSERT_TRUE(injector.inject(tap, {}));
        tapped = wev.saw({"sym: a"}, std::chrono::seconds(1));
    }
    ASSERT_TRUE(tapped) << wev.output();
    const InputEvent text[] = {UnicodeText{"Z!"}};
    ASSERT_TRUE(injector.inject(text, {}));
    EXPECT_TRUE(wev.saw({"sym: Z", "sym: exclam"})) << wev.output();
    // The pointer, likewise, comes with the session's first pointer event.
    // Moves are in display units; 640/1279 lands on pixel 640 of the 1280 wide monitor.
    const InputEvent click[] = {PointerMove{640.0 / 1279, 360.0 / 719}, PointerButton{0, true},
                                PointerButton{0, false}};
    bool clicked = false;
    for (int attempt = 0; attempt < 20 && !clicked; ++attempt) {
        ASSERT_TRUE(injector.inject(click, {}));
        clicked = wev.saw({"button: 272 (left), state: 1", "button: 272 (left), state: 0"},
                          std::chrono::seconds(1));
    }
    ASSERT_TRUE(clicked) << wev.output();
    // Positions are pixels of the shared monitor: 60 right and 40 down moves the pointer as much
    // in the window.
    auto start = wev.last_position();
    ASSERT_TRUE(start) << wev.output();
    const InputEvent move[] = {PointerMove{700.0 / 1279, 400.0 / 719}};
    ASSERT_TRUE(injector.inject(move, {}));
    const std::pair<double, double> expected{start->first + 60, start->second + 40};
    for (int waited = 0; waited < 300 && wev.last_position() != expected; ++waited)
        g_usleep(100000);
    EXPECT_EQ(wev.last_position(), expected) << wev.output();
}

}  // namespace
}  // namespace murmelo::platform
