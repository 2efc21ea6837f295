#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/geometry.h"

namespace murmelo::platform {

// What a window shows: one of the pages carried inside the executable, or a remote address.
struct PageSource {
    enum class Kind { OwnPage, Remote };
    Kind kind = Kind::OwnPage;
    std::string location;  // the page's file name ("ask.html") or an absolute URL

    static PageSource own_page(std::string file_name) { return {Kind::OwnPage, std::move(file_name)}; }
    static PageSource remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// Indicator strips must be click-through and above everything; the backend picks the native
// window kind that gives that (an override-redirect window on X11, a layered tool window on Win32).
enum class WindowKind { Normal, Overlay };

enum class Attention { Informational, Critical };

enum class NavigationDecision { Allow, Refuse };

// A navigation or new-window request as the web view reports it.
struct NavigationRequest {
    std::string url;
    // Whether the page asked while handling a click or key press of the user. WebKitGTK decides
    // some top-level loads of http and https addresses only at their response, which does not
    // say; those report false.
    bool user_gesture = false;
};

// Why a window's top-level document went away.
enum class DocumentEnd { Replaced, ContentProcessGone };

// One call from a page's invoke function. The shell resolves the page's promise with `json`
// (a JSON text) or, when `raw_string` is set, with that string itself; it rejects with `error`.
struct PageCall {
    std::string window_label;
    std::string page_url;  // the calling document's address
    std::string command;
    std::string args_json;
};
struct PageReply {
    enum class Kind { Json, RawString, Error };
    Kind kind = Kind::Json;
    std::string text;
};
using PageCallHandler = std::function<void(PageCall call, std::function<void(PageReply)> reply)>;

// Everything a window can be built with. Sizes and positions are logical pixels.
struct WindowAttributes {
    std::string label;
    PageSource page;
    std::string title;
    WindowKind kind = WindowKind::Normal;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool centered = false;
    bool decorations = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool always_on_top = false;
    bool focused = true;  // take the focus on creation (window and web content)
    bool focusable = true;
    bool skip_taskbar = false;
    bool visible = true;
    bool shadow = true;
    std::optional<Rgba> background;  // window and web content
    std::string initialization_script;  // runs in every top-level document before its own scripts
    // Windows showing a remote page: asked for every top-level navigation (not for frames; but
    // WebKitGTK does not say which frame goes to an address without a response, such as mailto:
    // or tel:, so those come from frames too). Windows showing an own page refuse every
    // navigation away from it.
    std::function<NavigationDecision(const NavigationRequest& request)> navigation_policy;
    // Asked instead of opening a window for window.open or a link with a target; no window opens.
    std::function<void(const NavigationRequest& request)> new_window_handler;
    // On the UI thread: the window's top-level document was replaced by another one (a navigation
    // or a reload, not a fragment or history change) or the process running the web content ended.
    std::function<void(DocumentEnd why)> document_ended;
    // When set, the close button does not close the window; the handler decides.
    std::function<void()> close_requested;
    // When set, the Escape key in the window goes to this handler and not to the page, so it
    // works from the moment the window shows, before its page has loaded.
    std::function<void()> escape_pressed;
};

// A native window handle (HWND on Windows, an X11 Window id on Linux).
using NativeWindowHandle = std::uintptr_t;

// Windows are owned by the shell and found again by their label. Every operation belongs on the
// UI thread (web views allow nothing else); a call from another thread is refused with an error
// and logged, never waited for. Post the work to the UI thread instead.
class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Where this backend serves its own pages: own page "ask.html" is at this + "ask.html".
    // Fixed for the manager's life; callable from any thread.
    virtual std::string_view own_page_base_url() const = 0;

    // Receives every call of every window's invoke function; set once before the first window.
    virtual void set_page_call_handler(PageCallHandler handler) = 0;

    // Fails when the label is taken or the native window cannot be built.
    virtual Result<void> create(const WindowAttributes& attributes) = 0;
    virtual bool exists(std::string_view label) const = 0;
    virtual Result<void> destroy(std::string_view label) = 0;

    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> minimize(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) const = 0;
    virtual Result<bool> is_focused(std::string_view label) const = 0;

    virtual Result<void> set_inner_size(std::string_view label, LogicalSize size) = 0;
    virtual Result<void> set_inner_size_physical(std::string_view label, PhysicalSize size) = 0;
    virtual Result<void> set_position(std::string_view label, LogicalPosition position) = 0;
    virtual Result<void> set_position_physical(std::string_view label, PhysicalPosition position) = 0;
    virtual Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
    virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
    virtual Result<PhysicalSize> inner_size(std::string_view label) const = 0;
    virtual Result<double> scale_factor(std::string_view label) const = 0;
    virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
    // nullopt cancels a running attention request. An informational request stops by itself after a
    // few flashes and leaves a running critical one alone.
    virtual Result<void> request_attention(std::string_view label, std::optional<Attention> kind) = 0;
    virtual Result<void> set_click_through(std::string_view label, bool on) = 0;
    virtual Result<bool> is_click_through(std::string_view label) const = 0;
    // Leaves the window out of screen captures; backends without such a facility fail to turn it on.
    virtual Result<void> set_capture_excluded(std::string_view label, bool on) = 0;
    virtual Result<NativeWindowHandle> native_handle(std::string_view label) const = 0;

    virtual Result<void> eval(std::string_view label, std::string_view script) = 0;
    virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;
    // The address of the top-level document the window shows now.
    virtual Result<std::string> current_url(std::string_view label) const = 0;
    // Starts a native move of the window under the pointer (the pages' drag regions).
    virtual Result<void> start_dragging(std::string_view label) = 0;
};

}  // namespace murmelo::platform
