// The X11 kit the backend stands on, against a private X server: the one error handler with its
// scoped traps, and the one primary-monitor rule.
#include "platform/linux/process_setup.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_monitors.h"

// clang-format off
// gtest first: Xlib defines macros (None, Bool) that its headers use as names.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// clang-format on

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace murmelo::platform {
namespace {

// No window has this id on a fresh server, so mapping it fails with BadWindow.
constexpr ::Window missing_window = 0x3FFFFF;

// As in the program: the process set-up first, then GTK.
class ProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        set_up_process();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
            << "no X display: run under tests/tools/with_display.sh";
        keep_gdk_x_errors_trapped();
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

XConnection open_display() {
    XConnection display = open_x_connection();
    EXPECT_TRUE(display) << "no X display";
    return display;
}

TEST(X11ErrorTrap, ATrapSeesTheErrorsOfItsOwnRequestsOnly) {
    auto display = open_display();
    ASSERT_TRUE(display);
    Display* d = display.get();

    // An error of a request sent before any trap, still in flight: reported, never fatal, and
    // not the trap's.
    XMapWindow(d, missing_window);
    XFlush(d);
    {
        X11ErrorTrap outer(d);
        EXPECT_EQ(outer.error(), 0);

        XMapWindow(d, missing_window);
        {
            // Opened after the failed request: an inner trap does not inherit it.
            X11ErrorTrap inner(d);
            XNoOp(d);
            EXPECT_EQ(inner.error(), 0);
            XUnmapWindow(d, missing_window);
            EXPECT_EQ(inner.error(), BadWindow);
        }
        EXPECT_EQ(outer.error(), BadWindow);

        outer.clear();
        EXPECT_EQ(outer.error(), 0);
        XFreePixmap(d, 0x3FFFFE);  // BadPixmap, the first error after clearing
        XMapWindow(d, missing_window);
        EXPECT_EQ(outer.error(), BadPixmap);
    }

    // An error after every trap has ended goes nowhere, and the connection still works.
    XMapWindow(d, missing_window);
    XSync(d, False);
    XWindowAttributes root{};
    EXPECT_NE(XGetWindowAttributes(d, DefaultRootWindow(d), &root), 0);
}

TEST(X11ErrorTrap, ConnectionsOnOtherThreadsKeepTheirErrorsApart) {
    constexpr int rounds = 200;
    std::atomic<int> failing_seen{0};
    std::atomic<int> clean_polluted{0};
    std::thread failing([&] {
        auto display = open_display();
        for (int i = 0; i < rounds && display; ++i) {
            X11ErrorTrap trap(display.get());
            XMapWindow(display.get(), missing_window);
            if (trap.error() == BadWindow) ++failing_seen;
        }
    });
    std::thread clean([&] {
        auto display = open_display();
        for (int i = 0; i < rounds && display; ++i) {
            X11ErrorTrap trap(display.get());
            XNoOp(display.get());
            if (trap.error() != 0) ++clean_polluted;
        }
    });
    failing.join();
    clean.join();
    EXPECT_EQ(failing_seen.load(), rounds);
    EXPECT_EQ(clean_polluted.load(), 0);
}

TEST(X11ErrorTrap, WorksOnGdksOwnConnectionToo) {
    Display* gdk = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    {
        X11ErrorTrap trap(gdk);
        XMapWindow(gdk, missing_window);
        EXPECT_EQ(trap.error(), BadWindow);
        trap.clear();
        XNoOp(gdk);
        EXPECT_EQ(trap.error(), 0);
    }
    // Outside any trap GDK's long-lived one keeps the error from ending the process.
    XMapWindow(gdk, missing_window);
    XSync(gdk, False);
    XWindowAttributes root{};
    EXPECT_NE(XGetWindowAttributes(gdk, DefaultRootWindow(gdk), &root), 0);
}

TEST(PrimaryMonitor, TheFirstMarkedOneElseTheFirst) {
    auto monitor = [](const char* name, bool primary) {
        return X11Monitor{name, 0, 0, 10, 10, primary};
    };
    struct Case {
        const char* name;
        std::vector<X11Monitor> monitors;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"none", {}, nullptr},
        {"none marked", {monitor("a", false), monitor("b", false)}, "a"},
        {"second marked", {monitor("a", false), monitor("b", true)}, "b"},
        {"two marked", {monitor("a", false), monitor("b", true), monitor("c", true)}, "b"},
    };
    for (const auto& c : cases) {
        const X11Monitor* chosen = primary_x11_monitor(c.monitors);
        if (!c.expected) {
            EXPECT_EQ(chosen, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(chosen, nullptr) << c.name;
        EXPECT_EQ(chosen->name, c.expected) << c.name;
    }
}

TEST(PrimaryMonitor, ListsTheServersMonitorsWithTheirPrimaryMark) {
    auto display = open_display();
    ASSERT_TRUE(display);
    auto run = [](const std::string& arguments) {
        return std::system(("xrandr " + arguments + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("--setmonitor kit-left 200/50x100/25+0+0 none"), 0);
    ASSERT_EQ(run("--setmonitor '*kit-right' 300/75x200/50+200+10 none"), 0);
    std::vector<X11Monitor> monitors;
    {
        X11ErrorTrap trap(display.get());
        auto listed = list_x11_monitors(display.get());
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(trap.error(), 0);
        monitors = *listed;
    }
    run("--delmonitor kit-left");
    run("--delmonitor kit-right");

    const X11Monitor* right = nullptr;
    for (const auto& m : monitors) {
        if (m.name == "kit-right") right = &m;
        if (m.name == "kit-left") {
            EXPECT_FALSE(m.primary);
        }
    }
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->primary);
    EXPECT_EQ(right->x, 200);
    EXPECT_EQ(right->y, 10);
    EXPECT_EQ(right->width, 300);
    EXPECT_EQ(right->height, 200);
    EXPECT_EQ(primary_x11_monitor(monitors), right);
}

}  // namespace
}  // namespace murmelo::platform
