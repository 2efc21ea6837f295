// Global shortcuts on a real X server: keys come from xdotool (XTEST), a second X client plays
// the other program that may hold a combination.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "linux/services_test_support.h"
#include "platform/linux/shortcuts_x11.h"
#include "platform/linux/x11_error_trap.h"

// Last: Xlib's macros (None, Status, Bool...) collide with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace murmelo::platform {
namespace {

using testing_support::iterate_until;
using testing_support::run_program;

using Event = std::pair<Shortcut, ShortcutState>;

constexpr Shortcut ctrl_alt_s{
    .control = true, .alt = true, .shift = false, .super = false, .key = 'S'};
constexpr Shortcut ctrl_alt_d{
    .control = true, .alt = true, .shift = false, .super = false, .key = 'D'};

void press(const std::string& keys) {
    auto result = run_program({"xdotool", "key", keys});
    ASSERT_EQ(result.exit_status, 0) << "xdotool key " << keys << ": " << result.output;
}

// Another program on the same X server.
class OtherClient {
public:
    OtherClient() : m_display(platform::open_x_connection()) {}

    Display* display() const { return m_display.get(); }
    KeyCode keycode(KeySym keysym) const { return XKeysymToKeycode(m_display.get(), keysym); }
    unsigned int num_lock_mask() const {
        return XkbKeysymToModifiers(m_display.get(), XK_Num_Lock);
    }

    // Grabs the combinations on the root window; true when the server allowed every one.
    bool grab(KeyCode keycode, const std::vector<unsigned int>& modifiers) {
        return with_error_check([&] {
            for (unsigned int mask : modifiers)
                XGrabKey(m_display.get(), keycode, mask, DefaultRootWindow(m_display.get()), False,
                         GrabModeAsync, GrabModeAsync);
        });
    }
    void ungrab(KeyCode keycode, const std::vector<unsigned int>& modifiers) {
        with_error_check([&] {
            for (unsigned int mask : modifiers)
                XUngrabKey(m_display.get(), keycode, mask, DefaultRootWindow(m_display.get()));
        });
    }

    unsigned int locked_modifiers() const {
        XkbStateRec state{};
        XkbGetState(m_display.get(), XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

private:
    template <typename F>
    bool with_error_check(F&& requests) {
        platform::X11ErrorTrap trap(m_display.get());
        requests();
        return trap.error() == 0;
    }

    platform::XConnection m_display;
};

class ShortcutsTest : public ::testing::Test {
protected:
    ShortcutsTest() {
        m_shortcuts.set_handler([this](const Shortcut& shortcut, ShortcutState state) {
            m_events.emplace_back(shortcut, state);
        });
    }

    std::vector<unsigned int> all_lock_variants(unsigned int modifiers) const {
        unsigned int num = m_other.num_lock_mask();
        return {modifiers, modifiers | LockMask, modifiers | num, modifiers | num | LockMask};
    }

    // Presses the keys, then Ctrl+Alt+D (registered here as a marker) and waits for the marker's
    // release: X delivers in order, so whatever the first keys caused has arrived by then.
    std::vector<Event> events_of(const std::string& keys) { return events_of_xdotool({"key", keys}); }

    // As events_of, with any xdotool command chain ("keydown shift key ctrl+alt+s keyup shift").
    std::vector<Event> events_of_xdotool(std::vector<std::string> arguments) {
        bool own_marker = !m_shortcuts.is_registered(ctrl_alt_d);
        if (own_marker) {
            EXPECT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_d).has_value());
        }
        m_events.clear();
        arguments.insert(arguments.begin(), "xdotool");
        auto result = run_program(arguments);
        EXPECT_EQ(result.exit_status, 0) << result.output;
        press("ctrl+alt+d");
        bool marked = iterate_until([&] {
            return m_events.size() >= 2 &&
                   m_events.back() == Event{ctrl_alt_d, ShortcutState::Released};
        });
        EXPECT_TRUE(marked) << "the marker shortcut never arrived";
        if (own_marker) {
            EXPECT_TRUE(m_shortcuts.unregister_shortcut(ctrl_alt_d).has_value());
        }
        auto events = std::exchange(m_events, {});
        if (marked) events.resize(events.size() - 2);
        return events;
    }

    OtherClient m_other;
    X11GlobalShortcuts m_shortcuts;
    std::vector<Event> m_events;
};

TEST_F(ShortcutsTest, PressAndReleaseReachTheHandler) {
    struct Case {
        Shortcut shortcut;
        const char* keys;
    };
    const Case cases[] = {
        {ctrl_alt_s, "ctrl+alt+s"},
        {{.control = true, .alt = true, .shift = true, .super = false, .key = 'P'},
         "ctrl+alt+shift+p"},
        {{.control = true, .alt = false, .shift = false, .super = true, .key = '9'},
         "ctrl+super+9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(m_shortcuts.register_shortcut(c.shortcut).has_value());
        EXPECT_TRUE(m_shortcuts.is_registered(c.shortcut));

        EXPECT_EQ(events_of(c.keys), (std::vector<Event>{{c.shortcut, ShortcutState::Pressed},
                                                         {c.shortcut, ShortcutState::Released}}));
        ASSERT_TRUE(m_shortcuts.unregister_shortcut(c.shortcut).has_value());
    }
}

// Turns lock keys on for its lifetime (they toggle, so pressing them again turns them off).
class LockedKeys {
public:
    explicit LockedKeys(std::vector<std::string> keys) : m_keys(std::move(keys)) {
        for (const auto& key : m_keys) press(key);
    }
    LockedKeys(const LockedKeys&) = delete;
    LockedKeys& operator=(const LockedKeys&) = delete;
    ~LockedKeys() {
        for (const auto& key : m_keys) press(key);
    }

private:
    std::vector<std::string> m_keys;
};

TEST_F(ShortcutsTest, LockKeysDoNotMatter) {
    ASSERT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_s).has_value());
    const unsigned int num_lock = m_other.num_lock_mask();
    ASSERT_NE(num_lock, 0u);
    struct Case {
        std::vector<std::string> keys;
        unsigned int mask;
    };
    const Case cases[] = {
        {{"Num_Lock"}, num_lock},
        {{"Caps_Lock"}, LockMask},
        {{"Num_Lock", "Caps_Lock"}, num_lock | LockMask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.back());
        ASSERT_EQ(m_other.locked_modifiers() & (LockMask | num_lock), 0u);
        LockedKeys locked(c.keys);
        EXPECT_EQ(m_other.locked_modifiers() & (LockMask | num_lock), c.mask)
            << "the lock keys did not lock";

        EXPECT_EQ(events_of("ctrl+alt+s"),
                  (std::vector<Event>{{ctrl_alt_s, ShortcutState::Pressed},
                                      {ctrl_alt_s, ShortcutState::Released}}));
    }
}

TEST_F(ShortcutsTest, OtherModifiersOrKeysAreNotTheShortcut) {
    ASSERT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_s).has_value());

    for (const char* keys :
         {"ctrl+alt+shift+s", "ctrl+s", "alt+s", "ctrl+alt+a", "ctrl+alt+super+s"})
        EXPECT_TRUE(events_of(keys).empty()) << keys;
}

// The emergency stop fires whatever else is held: Shift or Super from the user or a remote peer,
// lock keys, and both at once. The exact shortcut above still ignores those combinations.
TEST_F(ShortcutsTest, AnEmergencyShortcutFiresWhateverElseIsHeld) {
    const Shortcut emergency{.control = true, .alt = true, .key = 'S', .whatever_else_is_held = true};
    ASSERT_TRUE(m_shortcuts.register_shortcut(emergency).has_value());
    const std::vector<Event> fired{{emergency, ShortcutState::Pressed}, {emergency, ShortcutState::Released}};
    for (const char* keys : {"ctrl+alt+s", "ctrl+alt+shift+s", "ctrl+alt+super+s", "ctrl+alt+shift+super+s"})
        EXPECT_EQ(events_of(keys), fired) << keys;
    {
        LockedKeys locked({"Num_Lock", "Caps_Lock"});
        EXPECT_EQ(events_of("ctrl+alt+shift+super+s"), fired) << "with the lock keys on";
    }
    for (const char* keys : {"ctrl+s", "alt+shift+s", "ctrl+alt+a"})
        EXPECT_TRUE(events_of(keys).empty()) << keys;

    // A Shift or Super held down on its own (as a peer's held key is) while Ctrl+Alt+S comes.
    for (const char* held : {"shift", "super"})
        EXPECT_EQ(events_of_xdotool({"keydown", held, "key", "ctrl+alt+s", "keyup", held}), fired) << held;

    // Taken by another program with Shift: the rest still registers, and the other keeps its own.
    ASSERT_TRUE(m_shortcuts.unregister_shortcut(emergency).has_value());
    KeyCode s_key = m_other.keycode(XK_s);
    ASSERT_TRUE(m_other.grab(s_key, all_lock_variants(ControlMask | Mod1Mask | ShiftMask)));
    ASSERT_TRUE(m_shortcuts.register_shortcut(emergency).has_value());
    EXPECT_EQ(events_of("ctrl+alt+super+s"), fired);
    ASSERT_TRUE(m_shortcuts.unregister_shortcut(emergency).has_value());
    m_other.ungrab(s_key, all_lock_variants(ControlMask | Mod1Mask | ShiftMask));
    // Unregistering gave every variant back.
    EXPECT_TRUE(m_other.grab(s_key, all_lock_variants(ControlMask | Mod1Mask | Mod4Mask)));
    m_other.ungrab(s_key, all_lock_variants(ControlMask | Mod1Mask | Mod4Mask));
}

TEST_F(ShortcutsTest, ShortcutHeldByAnotherProgramIsAnError) {
    KeyCode s = m_other.keycode(XK_s);
    const unsigned int ctrl_alt = ControlMask | Mod1Mask;
    struct Case {
        const char* name;
        std::vector<unsigned int> held;
    };
    const Case cases[] = {
        {"plain combination", {ctrl_alt}},
        {"only with NumLock", {ctrl_alt | m_other.num_lock_mask()}},
        {"only with CapsLock", {ctrl_alt | LockMask}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_other.grab(s, c.held));

        auto registered = m_shortcuts.register_shortcut(ctrl_alt_s);

        ASSERT_FALSE(registered.has_value());
        EXPECT_EQ(registered.error(), "the shortcut Ctrl+Alt+S is taken by another program");
        EXPECT_FALSE(m_shortcuts.is_registered(ctrl_alt_s));
        // The variants that did succeed were given back: the other program can take them all.
        m_other.ungrab(s, c.held);
        EXPECT_TRUE(m_other.grab(s, all_lock_variants(ctrl_alt)));
        m_other.ungrab(s, all_lock_variants(ctrl_alt));
    }
    EXPECT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_s).has_value());
}

TEST_F(ShortcutsTest, UnregisterStopsEventsAndReleasesEveryVariant) {
    ASSERT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_s).has_value());
    EXPECT_FALSE(
        m_other.grab(m_other.keycode(XK_s), {ControlMask | Mod1Mask | m_other.num_lock_mask()}));

    ASSERT_TRUE(m_shortcuts.unregister_shortcut(ctrl_alt_s).has_value());

    EXPECT_FALSE(m_shortcuts.is_registered(ctrl_alt_s));
    EXPECT_TRUE(events_of("ctrl+alt+s").empty());
    EXPECT_TRUE(m_other.grab(m_other.keycode(XK_s), all_lock_variants(ControlMask | Mod1Mask)));
    m_other.ungrab(m_other.keycode(XK_s), all_lock_variants(ControlMask | Mod1Mask));
}

TEST_F(ShortcutsTest, HandlerMayUnregisterWhileHandlingThePress) {
    ASSERT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_s).has_value());
    m_shortcuts.set_handler([this](const Shortcut& shortcut, ShortcutState state) {
        m_events.emplace_back(shortcut, state);
        if (shortcut == ctrl_alt_s && state == ShortcutState::Pressed) {
            EXPECT_TRUE(m_shortcuts.unregister_shortcut(ctrl_alt_s).has_value());
        }
    });

    EXPECT_EQ(events_of("ctrl+alt+s"), (std::vector<Event>{{ctrl_alt_s, ShortcutState::Pressed}}));
    EXPECT_TRUE(events_of("ctrl+alt+s").empty());
}

TEST_F(ShortcutsTest, DestructionReleasesTheGrabs) {
    {
        X11GlobalShortcuts temporary;
        ASSERT_TRUE(temporary.register_shortcut(ctrl_alt_s).has_value());
        EXPECT_FALSE(m_other.grab(m_other.keycode(XK_s), {ControlMask | Mod1Mask}));
    }
    EXPECT_TRUE(m_other.grab(m_other.keycode(XK_s), all_lock_variants(ControlMask | Mod1Mask)));
    m_other.ungrab(m_other.keycode(XK_s), all_lock_variants(ControlMask | Mod1Mask));
}

TEST_F(ShortcutsTest, RefusedRegistrations) {
    ASSERT_TRUE(m_shortcuts.register_shortcut(ctrl_alt_s).has_value());
    auto twice = m_shortcuts.register_shortcut(ctrl_alt_s);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), "the shortcut Ctrl+Alt+S is already registered");

    const Shortcut refused[] = {
        {.control = true, .alt = true, .shift = false, .super = false, .key = 's'},
        {.control = true, .alt = true, .shift = false, .super = false, .key = '#'},
        {.control = true, .alt = true, .shift = false, .super = false, .key = 0},
        {.control = false, .alt = false, .shift = true, .super = false, .key = 'S'},
        {.control = false, .alt = false, .shift = false, .super = false, .key = 'S'},
    };
    for (const auto& shortcut : refused) {
        EXPECT_FALSE(m_shortcuts.register_shortcut(shortcut).has_value())
            << describe_shortcut(shortcut);
        EXPECT_FALSE(m_shortcuts.is_registered(shortcut));
    }
    EXPECT_FALSE(m_shortcuts.unregister_shortcut(ctrl_alt_d).has_value());
}

}  // namespace
}  // namespace murmelo::platform

int main(int argc, char** argv) {
    if (!murmelo::testing_support::init_gtk_for_tests(&argc, &argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
