// Global shortcuts through the desktop portal. The *Integration suites talk to the real
// xdg-desktop-portal inside tests/tools/with_gnome_headless.sh: PortalShortcutsIntegration with
// the fake GlobalShortcuts backend of tests/fake_portal/shortcuts, the others with a backend that
// lacks the interface (the fake of tests/fake_portal/full, GNOME's own).
#include "platform/linux/portal_shortcuts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_shortcuts.h"
#include "linux/fake_portal_support.h"

namespace murmelo::platform {
namespace {

constexpr Shortcut ctrl_alt_s{
    .control = true, .alt = true, .key = 'S', .whatever_else_is_held = true};
constexpr Shortcut ctrl_alt_q{.control = true, .alt = true, .key = 'Q'};

TEST(PortalShortcutText, TriggersAreModifierNamesAndKeysymNamesJoinedByPlus) {
    struct Case {
        Shortcut shortcut;
        const char* trigger;
        const char* id;
    };
    const Case cases[] = {
        {ctrl_alt_s, "CTRL+ALT+s", "ctrl-alt-s"},
        {{.control = true, .shift = true, .super = true, .key = '7'},
         "CTRL+SHIFT+LOGO+7",
         "ctrl-shift-super-7"},
        {{.alt = true, .key = 'Z'}, "ALT+z", "alt-z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portal_trigger(c.shortcut), c.trigger);
        EXPECT_EQ(portal_shortcut_id(c.shortcut), c.id);
    }
}

// Runs the default main context, where activations and the worker's reports arrive, until
// `done` holds; false after 30 s.
bool run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    return true;
}

// The fake backend's control side.
class FakeShortcuts : public FakeBackendControl {
public:
    FakeShortcuts()
        : FakeBackendControl("org.freedesktop.impl.portal.desktop.murmeloshortcuts",
                             "org.murmelo.FakeShortcuts") {}

    void press(const char* id) { call("Press", g_variant_new("(s)", id)); }
    void release(const char* id) { call("Release", g_variant_new("(s)", id)); }
    void leave_out(const char* id) { call("Leave", g_variant_new("(s)", id)); }
    void refuse(const char* method) { call("Refuse", g_variant_new("(s)", method)); }
    void close_sessions() { call("CloseSessions", nullptr); }
    // Waits until the backend has received `count` calls.
    bool received(std::size_t count) {
        return run_until([&] { return calls().size() >= count; });
    }
};

using Event = std::pair<Shortcut, ShortcutState>;

// A portal shortcut service on its own connection, with what its handler and report receive,
// and the shortcuts that take over when the desktop turns it down, once made.
struct Subject {
    std::vector<Event> events;
    std::vector<std::string> reports;
    fakes::FakeGlobalShortcuts* fallback = nullptr;
    std::unique_ptr<PortalGlobalShortcuts> shortcuts;

    Subject() {
        auto bus = PortalBus::connect();
        if (!bus) {
            ADD_FAILURE() << bus.error();
            return;
        }
        auto created = PortalGlobalShortcuts::create(
            std::move(*bus),
            {"Talvora", [this](std::string_view message) { reports.emplace_back(message); },
             [this]() -> std::unique_ptr<GlobalShortcuts> {
                 EXPECT_FALSE(fallback) << "made twice";
                 auto made = std::make_unique<fakes::FakeGlobalShortcuts>();
                 fallback = made.get();
                 return made;
             }});
        if (!created) {
            ADD_FAILURE() << created.error();
            return;
        }
        shortcuts = std::move(*created);
        shortcuts->set_handler([this](const Shortcut& shortcut, ShortcutState state) {
            events.emplace_back(shortcut, state);
        });
    }
    ~Subject() {
        shortcuts.reset();
        // What GLib still has queued for the ended subscriptions.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

const std::string ctrl_alt_s_item = "ctrl-alt-s|CTRL+ALT+s|Talvora: Ctrl+Alt+S";
const std::string ctrl_alt_q_item = "ctrl-alt-q|CTRL+ALT+q|Talvora: Ctrl+Alt+Q";

TEST(PortalShortcutsIntegration, TheWholeListGoesToCreateSessionAndBindShortcutsUnderOneToken) {
    FakeShortcuts fake;
    Subject subject;
    ASSERT_TRUE(subject.shortcuts);
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
    EXPECT_TRUE(subject.shortcuts->is_registered(ctrl_alt_s));
    ASSERT_TRUE(fake.received(2));
    // A second shortcut: the portal binds a session's shortcuts once, so the session is made
    // again, under the same token, with both.
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_q));
    ASSERT_TRUE(fake.received(5));
    const std::string both = ctrl_alt_s_item + "," + ctrl_alt_q_item;
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "CreateSession murmelo_shortcuts " + ctrl_alt_s_item,
                                "BindShortcuts murmelo_shortcuts " + ctrl_alt_s_item,
                                "Close murmelo_shortcuts",
                                "CreateSession murmelo_shortcuts " + both,
                                "BindShortcuts murmelo_shortcuts " + both,
                            }));
    EXPECT_TRUE(subject.reports.empty());
}

TEST(PortalShortcutsIntegration, AnActivationReachesTheHandlerAsPressThenRelease) {
    FakeShortcuts fake;
    Subject subject;
    ASSERT_TRUE(subject.shortcuts);
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
    ASSERT_TRUE(fake.received(2));
    fake.press("ctrl-alt-s");
    ASSERT_TRUE(run_until([&] { return !subject.events.empty(); }));
    fake.release("ctrl-alt-s");
    ASSERT_TRUE(run_until([&] { return subject.events.size() >= 2; }));
    // A release with no press before it is no one's.
    fake.release("ctrl-alt-s");
    fake.press("ctrl-alt-s");
    ASSERT_TRUE(run_until([&] { return subject.events.size() >= 3; }));
    EXPECT_EQ(subject.events, (std::vector<Event>{{ctrl_alt_s, ShortcutState::Pressed},
                                                  {ctrl_alt_s, ShortcutState::Released},
                                                  {ctrl_alt_s, ShortcutState::Pressed}}));
}

TEST(PortalShortcutsIntegration, AnUnregisteredShortcutReachesNobodyAndItsSessionIsClosed) {
    FakeShortcuts fake;
    Subject subject;
    ASSERT_TRUE(subject.shortcuts);
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_q));
    ASSERT_TRUE(fake.received(5));
    ASSERT_TRUE(subject.shortcuts->unregister_shortcut(ctrl_alt_s));
    EXPECT_FALSE(subject.shortcuts->is_registered(ctrl_alt_s));
    ASSERT_TRUE(fake.received(8));
    EXPECT_EQ(fake.calls()[5], "Close murmelo_shortcuts");
    EXPECT_EQ(fake.calls()[7], "BindShortcuts murmelo_shortcuts " + ctrl_alt_q_item);
    // The desktop's signal for the old shortcut comes first; only the one still registered arrives.
    fake.press("ctrl-alt-s");
    fake.press("ctrl-alt-q");
    ASSERT_TRUE(run_until([&] { return !subject.events.empty(); }));
    EXPECT_EQ(subject.events, (std::vector<Event>{{ctrl_alt_q, ShortcutState::Pressed}}));

    // The last one gone, the session is closed and none is made.
    ASSERT_TRUE(subject.shortcuts->unregister_shortcut(ctrl_alt_q));
    ASSERT_TRUE(fake.received(9));
    EXPECT_EQ(fake.calls().back(), "Close murmelo_shortcuts");
    // Its release never comes: the press was forgotten with the shortcut.
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
    ASSERT_TRUE(fake.received(11));
    fake.release("ctrl-alt-q");
    fake.press("ctrl-alt-s");
    ASSERT_TRUE(run_until([&] { return subject.events.size() >= 2; }));
    EXPECT_EQ(subject.events, (std::vector<Event>{{ctrl_alt_q, ShortcutState::Pressed},
                                                  {ctrl_alt_s, ShortcutState::Pressed}}));
}

TEST(PortalShortcutsIntegration, RegisteringTwiceOrUnregisteringWhatIsNotThereFails) {
    FakeShortcuts fake;
    Subject subject;
    ASSERT_TRUE(subject.shortcuts);
    auto& shortcuts = *subject.shortcuts;
    ASSERT_TRUE(shortcuts.register_shortcut(ctrl_alt_s));
    auto again = shortcuts.register_shortcut(ctrl_alt_s);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the shortcut Ctrl+Alt+S is already registered");
    auto absent = shortcuts.unregister_shortcut(ctrl_alt_q);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "the shortcut Ctrl+Alt+Q is not registered");
    auto bare = shortcuts.register_shortcut({.shift = true, .key = 'S'});
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "the shortcut Shift+S needs Ctrl, Alt or Super");
    EXPECT_TRUE(shortcuts.is_registered(ctrl_alt_s));
    EXPECT_FALSE(shortcuts.is_registered(ctrl_alt_q));
}

TEST(PortalShortcutsIntegration, AShortcutTheDesktopLeavesOutIsReportedAndNoLongerRegistered) {
    FakeShortcuts fake;
    fake.leave_out("ctrl-alt-s");
    Subject subject;
    ASSERT_TRUE(subject.shortcuts);
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_q));
    ASSERT_TRUE(fake.received(5));
    ASSERT_TRUE(run_until([&] { return !subject.reports.empty(); }));
    EXPECT_EQ(
        subject.reports,
        (std::vector<std::string>{"the desktop did not bind the global shortcut Ctrl+Alt+S"}));
    EXPECT_FALSE(subject.shortcuts->is_registered(ctrl_alt_s));
    EXPECT_TRUE(subject.shortcuts->is_registered(ctrl_alt_q));
}

const std::string x11_from_now_on =
    ": they go through X11 now, seen only while an XWayland window has the focus; the banner's "
    "Stop button and the tray's item stop control everywhere";

TEST(PortalShortcutsIntegration, ARefusalAtEitherStepHandsTheShortcutsToX11AndIsSaidOnce) {
    struct Case {
        const char* method;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"CreateSession", {"CreateSession murmelo_shortcuts " + ctrl_alt_s_item}},
        {"BindShortcuts",
         {"CreateSession murmelo_shortcuts " + ctrl_alt_s_item,
          "BindShortcuts murmelo_shortcuts " + ctrl_alt_s_item, "Close murmelo_shortcuts"}},
    };
    for (const auto& c : cases) {
        FakeShortcuts fake;
        fake.refuse(c.method);
        Subject subject;
        ASSERT_TRUE(subject.shortcuts);
        ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
        ASSERT_TRUE(run_until([&] { return !subject.reports.empty(); })) << c.method;
        EXPECT_EQ(subject.reports,
                  (std::vector<std::string>{
                      "global shortcuts through the desktop are unavailable (the desktop refused "
                      "global shortcuts)" +
                      x11_from_now_on}))
            << c.method;
        ASSERT_TRUE(subject.fallback) << c.method;
        EXPECT_EQ(subject.fallback->registered(), std::vector<Shortcut>{ctrl_alt_s});
        EXPECT_TRUE(subject.shortcuts->is_registered(ctrl_alt_s));

        // From now on the shortcuts are X11's, and the desktop is asked nothing more.
        ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_q));
        ASSERT_TRUE(subject.shortcuts->unregister_shortcut(ctrl_alt_s));
        EXPECT_EQ(subject.fallback->registered(), std::vector<Shortcut>{ctrl_alt_q});
        EXPECT_FALSE(subject.shortcuts->is_registered(ctrl_alt_s));
        EXPECT_TRUE(subject.fallback->press(ctrl_alt_q));
        EXPECT_EQ(subject.events, (std::vector<Event>{{ctrl_alt_q, ShortcutState::Pressed}}));
        EXPECT_EQ(subject.reports.size(), 1U);
        ASSERT_TRUE(fake.received(c.calls.size()));
        EXPECT_EQ(fake.calls(), c.calls) << c.method;
    }
}

TEST(PortalShortcutsIntegration, ASessionTheDesktopClosesHandsTheShortcutsToX11) {
    FakeShortcuts fake;
    Subject subject;
    ASSERT_TRUE(subject.shortcuts);
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_s));
    // Our own close, for a change of shortcuts, is no news.
    ASSERT_TRUE(subject.shortcuts->register_shortcut(ctrl_alt_q));
    ASSERT_TRUE(subject.shortcuts->unregister_shortcut(ctrl_alt_q));
    ASSERT_TRUE(fake.received(8));
    fake.press("ctrl-alt-s");
    ASSERT_TRUE(run_until([&] { return !subject.events.empty(); }));
    EXPECT_TRUE(subject.reports.empty());
    EXPECT_FALSE(subject.fallback);

    fake.close_sessions();
    ASSERT_TRUE(run_until([&] { return !subject.reports.empty(); }));
    EXPECT_EQ(subject.reports,
              (std::vector<std::string>{"global shortcuts through the desktop are unavailable (the "
                                        "desktop closed the global-shortcut session)" +
                                        x11_from_now_on}));
    ASSERT_TRUE(subject.fallback);
    EXPECT_EQ(subject.fallback->registered(), std::vector<Shortcut>{ctrl_alt_s});
    EXPECT_TRUE(subject.shortcuts->is_registered(ctrl_alt_s));
}

// Run against a backend without GlobalShortcuts: the fake of tests/fake_portal/full, as on
// wlroots desktops, and GNOME 43's own.
TEST(PortalShortcutsAbsentIntegration, ADesktopWithoutTheInterfaceIsToldApart) {
    auto bus = PortalBus::connect();
    ASSERT_TRUE(bus) << bus.error();
    auto created = PortalGlobalShortcuts::create(std::move(*bus), {"Talvora", {}});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "this desktop offers no global-shortcut portal");
}

}  // namespace
}  // namespace murmelo::platform
