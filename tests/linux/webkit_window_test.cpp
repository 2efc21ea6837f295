// Window attributes and operations as the X server and the window manager see them.
#include <fstream>
#include <future>
#include <sstream>

// clang-format off
// GoogleTest first: Xlib's macros (None, Bool, Status) break its headers.
#include "linux/webkit_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
// clang-format on

namespace murmelo::test {
namespace {

using json = nlohmann::json;
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::PhysicalPosition;
using platform::PhysicalSize;

constexpr const char* ready_page = "<script>window.__murmeloInvoke('ready', {});</script>";

// Reports every mousedown on the page, with its position.
constexpr const char* click_page = R"(<body style="margin:0;height:100vh"><script>
document.addEventListener("mousedown", (e) => window.__murmeloInvoke("clicked", { page: document.title, x: e.clientX }));
window.__murmeloInvoke("ready", {});
</script>)";

class WebKitWindowTest : public WebKitTest {
protected:
    WebKitWindowTest() {
        add_own_page("ready.html", ready_page);
        add_own_page("click.html", click_page);
    }

    XWindowId handle(const std::string& label) {
        auto id = windows().native_handle(label);
        EXPECT_TRUE(id) << id.error();
        return id ? static_cast<XWindowId>(*id) : 0;
    }

    bool viewable(const std::string& label) {
        XObserver::sync_gtk();
        return m_x.geometry(handle(label)).viewable;
    }

    bool has_state(const std::string& label, const std::string& atom) {
        XObserver::sync_gtk();
        const auto states = m_x.atoms(handle(label), "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), atom) != states.end();
    }

    XObserver m_x;
};

// Motif hints: flags, functions, decorations, input mode, status.
constexpr long mwm_functions = 1L << 0;
constexpr long mwm_decorations = 1L << 1;
constexpr long func_resize = 2, func_move = 4, func_minimize = 8, func_maximize = 16,
               func_close = 32;

// Holds with and without a window manager: GDK writes the hints before mapping.
TEST_F(WebKitWindowTest, AttributesReachTheXServer) {
    struct Case {
        const char* label;
        bool plain;
        long functions;
    };
    const Case cases[] = {
        {"plain", true, func_move | func_resize | func_minimize | func_maximize | func_close},
        {"strip", false, func_move},
    };
    for (const auto& c : cases) {
        auto attributes = own_window(c.label, "ready.html");
        attributes.title = std::string("Fenster – ü ") + c.label;
        attributes.inner_size = LogicalSize{333, 222};
        if (c.plain) attributes.min_inner_size = LogicalSize{200, 150};
        if (!c.plain) {
            attributes.decorations = false;
            attributes.resizable = false;
            attributes.minimizable = false;
            attributes.maximizable = false;
            attributes.closable = false;
            attributes.always_on_top = true;
            attributes.skip_taskbar = true;
            attributes.focused = false;
            attributes.focusable = false;
            attributes.background = platform::Rgba{0x7c, 0x2d, 0x12, 255};
        }
        create_and_wait(attributes, c.plain ? 1 : 2);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const XWindowId id = handle(c.label);
        ASSERT_TRUE(wait_until([&] { return viewable(c.label); }));
        EXPECT_EQ(m_x.text(id, "_NET_WM_NAME"), std::string("Fenster – ü ") + c.label);
        const XGeometry geometry = m_x.geometry(id);
        EXPECT_EQ(geometry.width, 333);
        EXPECT_EQ(geometry.height, 222);
        EXPECT_FALSE(geometry.override_redirect);

        const auto motif = m_x.cardinals(id, "_MOTIF_WM_HINTS");
        ASSERT_GE(motif.size(), 3U);
        EXPECT_TRUE(motif[0] & mwm_functions);
        EXPECT_EQ(motif[1], c.functions);
        if (!c.plain) {
            EXPECT_TRUE(motif[0] & mwm_decorations);
            EXPECT_EQ(motif[2], 0) << "no decorations";
        }

        for (const char* state :
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_EQ(has_state(c.label, state), !c.plain) << state;

        XWMHints* hints = XGetWMHints(m_x.display(), id);
        ASSERT_NE(hints, nullptr);
        EXPECT_TRUE(hints->flags & InputHint);
        EXPECT_EQ(hints->input != False, c.plain) << "focusable";
        XFree(hints);

        XSizeHints size{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(m_x.display(), id, &size, &supplied));
        if (!c.plain) {
            EXPECT_TRUE((size.flags & PMinSize) && (size.flags & PMaxSize));
            EXPECT_EQ(size.min_width, 333);
            EXPECT_EQ(size.max_width, 333);
            EXPECT_EQ(size.min_height, 222);
            EXPECT_EQ(size.max_height, 222);
        } else {
            EXPECT_TRUE(size.flags & PMinSize);
            EXPECT_EQ(size.min_width, 200);
            EXPECT_EQ(size.min_height, 150);
            EXPECT_FALSE((size.flags & PMaxSize) && size.max_width == 333);
        }
    }
    // Not focused on creation: the window manager is told the window was never used.
    EXPECT_EQ(m_x.cardinals(handle("strip"), "_NET_WM_USER_TIME"), std::vector<long>{0});
}

TEST_F(WebKitWindowTest, OverlayIsOverrideRedirectAndLetsClicksThrough) {
    add_own_page("below.html", std::string("<title>below</title>") + click_page);
    add_own_page("overlay.html", std::string("<title>overlay</title>") + click_page);
    auto below = own_window("below", "below.html");
    below.decorations = false;
    below.position = LogicalPosition{100, 100};
    create_and_wait(below);
    auto overlay = own_window("overlay", "overlay.html");
    overlay.kind = platform::WindowKind::Overlay;
    overlay.position = LogicalPosition{150, 150};
    overlay.inner_size = LogicalSize{100, 100};
    overlay.focused = false;
    overlay.background = platform::Rgba{0xdc, 0x26, 0x26, 255};
    create_and_wait(overlay, 2);

    const XWindowId id = handle("overlay");
    ASSERT_TRUE(wait_until([&] { return viewable("overlay") && viewable("below"); }));
    EXPECT_TRUE(m_x.geometry(id).override_redirect);
    EXPECT_EQ(m_x.input_rectangles(id), 0);
    EXPECT_EQ(*windows().is_click_through("overlay"), true);
    const XGeometry placed = m_x.geometry(id);
    EXPECT_EQ(placed.x, 150);
    EXPECT_EQ(placed.y, 150);

    // A click on the overlay lands in the window below it.
    m_x.move_pointer(200, 200);
    m_x.press_button(1, true);
    m_x.press_button(1, false);
    const auto click = m_calls.wait_for("clicked");
    ASSERT_TRUE(click);
    EXPECT_EQ((*click)["page"], "below");

    // With input back, the same click reaches the overlay: it really lies on top.
    ASSERT_TRUE(windows().set_click_through("overlay", false));
    XObserver::sync_gtk();
    EXPECT_EQ(*windows().is_click_through("overlay"), false);
    EXPECT_EQ(m_x.input_rectangles(id), 1);
    m_x.press_button(1, true);
    m_x.press_button(1, false);
    const auto second = m_calls.wait_for("clicked", 2);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["page"], "overlay");
}

TEST_F(WebKitWindowTest, ClickThroughOfANormalWindowTogglesItsInputShape) {
    create_and_wait(own_window("main", "ready.html"));
    const XWindowId id = handle("main");
    EXPECT_EQ(*windows().is_click_through("main"), false);

    ASSERT_TRUE(windows().set_click_through("main", true));
    XObserver::sync_gtk();
    EXPECT_EQ(m_x.input_rectangles(id), 0);
    EXPECT_EQ(*windows().is_click_through("main"), true);

    ASSERT_TRUE(windows().set_click_through("main", false));
    XObserver::sync_gtk();
    EXPECT_EQ(m_x.input_rectangles(id), 1);
    EXPECT_EQ(*windows().is_click_through("main"), false);
    EXPECT_EQ(windows().set_click_through("nobody", true).error(), "window not found");
}

TEST_F(WebKitWindowTest, CaptureExclusionCannotBeTurnedOnAndOffIsAlreadySo) {
    create_and_wait(own_window("banner", "ready.html"));
    const auto on = windows().set_capture_excluded("banner", true);
    ASSERT_FALSE(on);
    EXPECT_EQ(
        on.error(),
        "screen capture protection is not supported on X11: the X server cannot hide a window "
        "from screen captures or screen sharing");
    // Every X11 window can be captured, which is what turning the protection off asks for.
    EXPECT_TRUE(windows().set_capture_excluded("banner", false));
    EXPECT_EQ(windows().set_capture_excluded("nobody", true).error(), "window not found");
    EXPECT_EQ(windows().set_capture_excluded("nobody", false).error(), "window not found");
}

TEST_F(WebKitWindowTest, AttentionSetsAndClearsTheUrgencyHint) {
    create_and_wait(own_window("main", "ready.html"));
    const XWindowId id = handle("main");
    auto urgent = [&] {
        XObserver::sync_gtk();
        XWMHints* hints = XGetWMHints(m_x.display(), id);
        const bool set = hints && (hints->flags & XUrgencyHint);
        if (hints) XFree(hints);
        return set;
    };
    EXPECT_FALSE(urgent());
    for (auto kind : {platform::Attention::Critical, platform::Attention::Informational}) {
        ASSERT_TRUE(windows().request_attention("main", kind));
        EXPECT_TRUE(urgent());
        ASSERT_TRUE(windows().request_attention("main", std::nullopt));
        EXPECT_FALSE(urgent());
    }
}

TEST_F(WebKitWindowTest, InformationalAttentionEndsByItselfAndLeavesCriticalAlone) {
    create_and_wait(own_window("main", "ready.html"));
    create_and_wait(own_window("other", "ready.html"), 2);
    auto urgent = [&](const char* label) {
        XObserver::sync_gtk();
        XWMHints* hints = XGetWMHints(m_x.display(), handle(label));
        const bool set = hints && (hints->flags & XUrgencyHint);
        if (hints) XFree(hints);
        return set;
    };
    ASSERT_TRUE(windows().request_attention("main", platform::Attention::Critical));
    ASSERT_TRUE(windows().request_attention("main", platform::Attention::Informational));
    ASSERT_TRUE(windows().request_attention("other", platform::Attention::Informational));
    EXPECT_TRUE(urgent("main"));
    EXPECT_TRUE(urgent("other"));

    ASSERT_TRUE(wait_until([&] { return !urgent("other"); }));
    // Had the brief request replaced the lasting one, its end would have come first.
    EXPECT_TRUE(urgent("main"));
    ASSERT_TRUE(windows().request_attention("main", std::nullopt));
    EXPECT_FALSE(urgent("main"));
}

TEST_F(WebKitWindowTest, SizesAndPositionsRoundTripInLogicalAndPhysicalPixels) {
    auto attributes = own_window("main", "ready.html");
    attributes.position = LogicalPosition{40, 60};
    create_and_wait(attributes);
    ASSERT_TRUE(wait_until([&] { return viewable("main"); }));
    ASSERT_TRUE(wait_until([&] {
        return *windows().outer_position("main") == PhysicalPosition{40, 60};
    })) << windows().outer_position("main")->x
        << "," << windows().outer_position("main")->y;
    EXPECT_EQ(*windows().scale_factor("main"), 1.0);

    ASSERT_TRUE(windows().set_position("main", {210.4, 120.6}));
    ASSERT_TRUE(wait_until([&] {
        return *windows().outer_position("main") == PhysicalPosition{210, 121};
    }));
    ASSERT_TRUE(windows().set_position_physical("main", {300, 200}));
    ASSERT_TRUE(wait_until([&] {
        return *windows().outer_position("main") == PhysicalPosition{300, 200};
    }));

    ASSERT_TRUE(windows().set_inner_size("main", {420, 310}));
    ASSERT_TRUE(wait_until([&] {
        return *windows().inner_size("main") == PhysicalSize{420, 310};
    }));
    XObserver::sync_gtk();
    EXPECT_EQ(m_x.geometry(handle("main")).width, 420);
    EXPECT_EQ(m_x.geometry(handle("main")).height, 310);
    ASSERT_TRUE(windows().set_inner_size_physical("main", {500, 350}));
    ASSERT_TRUE(wait_until([&] {
        XObserver::sync_gtk();
        const XGeometry g = m_x.geometry(handle("main"));
        return g.width == 500 && g.height == 350 &&
               *windows().inner_size("main") == PhysicalSize{500, 350};
    }));

    // Decorated under a window manager, the frame adds to the inner size; without one there is
    // none.
    const PhysicalSize outer = *windows().outer_size("main");
    EXPECT_GE(outer.width, 500U);
    if (m_x.window_manager_running())
        EXPECT_GT(outer.height, 350U);
    else
        EXPECT_EQ(outer, (PhysicalSize{500, 350}));
}

TEST_F(WebKitWindowTest, FixedSizeWindowsTakeNewSizesBothWays) {
    auto attributes = own_window("banner", "ready.html");
    attributes.resizable = false;
    attributes.decorations = false;
    attributes.inner_size = LogicalSize{168, 36};
    create_and_wait(attributes);
    const XWindowId id = handle("banner");
    for (const auto size : {PhysicalSize{300, 50}, PhysicalSize{168, 36}, PhysicalSize{28, 28}}) {
        ASSERT_TRUE(windows().set_inner_size(
            "banner", {static_cast<double>(size.width), static_cast<double>(size.height)}));
        ASSERT_TRUE(wait_until([&] {
            XObserver::sync_gtk();
            const XGeometry g = m_x.geometry(id);
            return g.width == static_cast<int>(size.width) &&
                   g.height == static_cast<int>(size.height) &&
                   *windows().inner_size("banner") == size;
        })) << size.width
            << "x" << size.height << " wanted, X has " << m_x.geometry(id).width << "x"
            << m_x.geometry(id).height << ", GTK " << windows().inner_size("banner")->width << "x"
            << windows().inner_size("banner")->height;
    }
}

TEST_F(WebKitWindowTest, MonitorsComeFromTheDisplay) {
    create_and_wait(own_window("main", "ready.html"));
    const auto primary = windows().primary_monitor();
    ASSERT_TRUE(primary);
    ASSERT_TRUE(primary->has_value());
    const platform::Monitor& monitor = **primary;
    // with_display.sh starts a 1920x1080 screen.
    EXPECT_EQ(monitor.position, (PhysicalPosition{0, 0}));
    EXPECT_EQ(monitor.size, (PhysicalSize{1920, 1080}));
    EXPECT_EQ(monitor.scale_factor, 1.0);
    EXPECT_LE(monitor.work_area_size.width, 1920U);
    EXPECT_GT(monitor.work_area_size.width, 0U);

    const auto current = windows().current_monitor("main");
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->has_value());
    EXPECT_EQ((*current)->size, monitor.size);
    EXPECT_EQ((*current)->name, monitor.name);
    EXPECT_EQ(windows().current_monitor("nobody").error(), "window not found");
}

TEST_F(WebKitWindowTest, VisibilityMinimizingAndFocusFollowTheWindowManager) {
    ASSERT_TRUE(m_x.window_manager_running()) << "run under with_display.sh --wm";
    create_and_wait(own_window("main", "ready.html"));
    ASSERT_TRUE(wait_until([&] { return *windows().is_focused("main"); }));
    EXPECT_EQ(*windows().is_visible("main"), true);

    auto quiet = own_window("quiet", "ready.html");
    quiet.focused = false;
    create_and_wait(quiet, 2);
    ASSERT_TRUE(wait_until([&] { return viewable("quiet"); }));
    EXPECT_FALSE(*windows().is_focused("quiet"));

    auto hidden = own_window("hidden", "ready.html");
    hidden.visible = false;
    create_and_wait(hidden, 3);
    EXPECT_EQ(*windows().is_visible("hidden"), false);
    EXPECT_FALSE(viewable("hidden"));
    ASSERT_TRUE(windows().show("hidden"));
    ASSERT_TRUE(wait_until([&] { return viewable("hidden"); }));
    EXPECT_EQ(*windows().is_visible("hidden"), true);
    ASSERT_TRUE(windows().hide("hidden"));
    EXPECT_EQ(*windows().is_visible("hidden"), false);
    ASSERT_TRUE(wait_until([&] { return !viewable("hidden"); }));

    ASSERT_TRUE(windows().focus("quiet"));
    ASSERT_TRUE(wait_until([&] { return *windows().is_focused("quiet"); }));
    EXPECT_FALSE(*windows().is_focused("main"));

    ASSERT_TRUE(windows().minimize("main"));
    ASSERT_TRUE(wait_until([&] { return has_state("main", "_NET_WM_STATE_HIDDEN"); }));
    ASSERT_TRUE(windows().unminimize("main"));
    ASSERT_TRUE(wait_until([&] {
        return !has_state("main", "_NET_WM_STATE_HIDDEN") && *windows().is_focused("main");
    }));
}

TEST_F(WebKitWindowTest, OperationsFromAnotherThreadAreRefusedWithoutWaitingForTheUiThread) {
    auto main = own_window("main", "ready.html");
    main.inner_size = LogicalSize{300, 200};
    create_and_wait(main);
    const std::string refused = "window calls belong on the UI thread";

    // The UI thread's loop does not run while the worker calls: a call that waited for it would
    // never come back.
    std::vector<std::pair<std::string, std::string>> errors;  // operation, error text
    bool main_exists = true;
    std::promise<void> finished;
    std::thread worker([&] {
        auto record = [&](const char* what, const auto& result) {
            errors.emplace_back(what, result ? std::string("succeeded") : result.error());
        };
        record("create", windows().create(own_window("worker", "ready.html")));
        record("show", windows().show("main"));
        record("set_inner_size", windows().set_inner_size("main", LogicalSize{640, 480}));
        record("eval", windows().eval("main", "window.__murmeloInvoke('from_worker', {})"));
        record("is_visible", windows().is_visible("main"));
        record("inner_size", windows().inner_size("main"));
        record("current_url", windows().current_url("main"));
        record("primary_monitor", windows().primary_monitor());
        record("destroy", windows().destroy("main"));
        main_exists = windows().exists("main");
        finished.set_value();
    });
    const bool came_back = finished.get_future().wait_for(30s) == std::future_status::ready;
    if (!came_back) pump_for(1s);  // let a waiting worker go before joining it
    worker.join();
    ASSERT_TRUE(came_back) << "a call from another thread waited for the UI thread";

    ASSERT_EQ(errors.size(), 9U);
    for (const auto& [what, error] : errors) EXPECT_EQ(error, refused) << what;
    EXPECT_FALSE(main_exists) << "exists answers false off the UI thread";
    // Nothing of it happened.
    EXPECT_FALSE(windows().exists("worker"));
    EXPECT_TRUE(windows().exists("main"));
    EXPECT_EQ(*windows().inner_size("main"), (PhysicalSize{300, 200}));
    pump_for(300ms);
    EXPECT_EQ(m_calls.count("from_worker"), 0U);
}

TEST_F(WebKitWindowTest, DestroyRemovesTheXWindow) {
    create_and_wait(own_window("main", "ready.html"));
    const XWindowId id = handle("main");
    ASSERT_TRUE(wait_until([&] { return viewable("main"); }));
    ASSERT_TRUE(windows().destroy("main"));
    EXPECT_FALSE(windows().exists("main"));
    EXPECT_EQ(windows().destroy("main").error(), "window not found");
    // Asking about the vanished window is an X error (BadWindow): logged, not fatal.
    XObserver::sync_gtk();
    EXPECT_EQ(m_x.geometry(id).width, 0);
    // The label is free again.
    create_and_wait(own_window("main", "ready.html"), 2);
}

TEST_F(WebKitWindowTest, DraggingMovesTheWindowWhileTheButtonIsHeld) {
    ASSERT_TRUE(m_x.window_manager_running()) << "run under with_display.sh --wm";
    add_own_page("drag.html", R"(<body style="margin:0;height:100vh"><script>
document.addEventListener("mousedown", () => window.__murmeloInvoke("drag", {}));
window.__murmeloInvoke("ready", {});
</script>)");
    std::optional<Result<void>> dragged;
    m_calls.set_answer(
        [&](const platform::PageCall& call, std::function<void(platform::PageReply)>& reply) {
            if (call.command == "drag") dragged = windows().start_dragging(call.window_label);
            reply({platform::PageReply::Kind::Json, "null"});
        });
    auto attributes = own_window("minibar", "drag.html");
    attributes.decorations = false;
    attributes.position = LogicalPosition{100, 100};
    create_and_wait(attributes);
    ASSERT_TRUE(wait_until([&] {
        return viewable("minibar") &&
               *windows().outer_position("minibar") == PhysicalPosition{100, 100};
    }));

    EXPECT_EQ(windows().start_dragging("minibar").error(), "no mouse button is held on the window");

    m_x.move_pointer(150, 150);
    m_x.press_button(1, true);
    ASSERT_TRUE(wait_until([&] { return dragged.has_value(); }));
    ASSERT_TRUE(*dragged) << dragged->error();
    for (int step = 1; step <= 10; ++step) {
        m_x.move_pointer(150 + step * 20, 150 + step * 10);
        pump_for(10ms);
    }
    m_x.press_button(1, false);
    ASSERT_TRUE(wait_until([&] {
        return *windows().outer_position("minibar") == PhysicalPosition{300, 200};
    })) << windows().outer_position("minibar")->x
        << "," << windows().outer_position("minibar")->y;
}

// The whole of a /proc file; empty once its process has gone (reading then fails with ESRCH).
std::string proc_file(const std::filesystem::path& path) {
    try {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Children of this process whose command line names the web process, started through bwrap.
// Other processes come and go meanwhile (the sandbox trial's own bwrap among them).
bool web_process_in_sandbox() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = proc_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(bwrap)") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        const std::string cmdline = proc_file(entry.path() / "cmdline");
        if (parent == getpid() && cmdline.find("WebKitWebProcess") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(WebKitWindowTest, PagesRunInSandboxedWebProcesses) {
    create_and_wait(own_window("main", "ready.html"));
    EXPECT_TRUE(windows().sandboxed());
    EXPECT_TRUE(web_process_in_sandbox());
}

TEST_F(WebKitWindowTest, BackgroundColourFillsWindowAndPage) {
    add_own_page("empty.html",
                 "<body><script>window.__murmeloInvoke('ready', {});</script></body>");
    auto attributes = own_window("strip", "empty.html");
    attributes.kind = platform::WindowKind::Overlay;
    attributes.position = LogicalPosition{500, 400};
    attributes.inner_size = LogicalSize{60, 40};
    attributes.background = platform::Rgba{0x12, 0x9a, 0xcd, 255};
    create_and_wait(attributes);
    auto pixel = [&] {
        XImage* image = XGetImage(m_x.display(), DefaultRootWindow(m_x.display()), 530, 420, 1, 1,
                                  AllPlanes, ZPixmap);
        const unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        return value & 0xffffffUL;
    };
    ASSERT_TRUE(wait_until([&] { return pixel() == 0x129acdUL; })) << std::hex << pixel();
}

}  // namespace
}  // namespace murmelo::test
