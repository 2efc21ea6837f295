#include "platform/windows/webview2_windows.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/windows/win32_util.h"
#include "platform/windows/window_styles.h"

namespace murmelo::platform {

using namespace webview2;

struct WebView2WindowManager::Window {
    HWND handle = nullptr;
    std::shared_ptr<WebViewHost> host;
    std::optional<LogicalSize> min_inner_size;
    std::function<void()> close_requested;
    std::function<void()> escape_pressed;
    // Forgets the window when the system destroys it (closed without a close handler).
    std::function<void()> destroyed;
    bool focusable = true;
    bool closable = true;
};

namespace {

constexpr const wchar_t* window_class_name = L"MurmeloWebViewWindow";
constexpr double default_dpi = 96.0;

double window_scale(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    return dpi ? dpi / default_dpi : 1.0;
}

std::int32_t to_physical(double logical, double scale) {
    const double value = std::round(logical * scale);
    return static_cast<std::int32_t>(std::clamp(value,
                                                double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

// The outer size for an inner (client) size, from the window's own styles and DPI.
SIZE outer_for_inner(HWND window, std::int32_t width, std::int32_t height) {
    RECT rect{0, 0, width, height};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)),
                             GetDpiForWindow(window));
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::optional<Monitor> describe_monitor(HMONITOR handle) {
    if (!handle) return std::nullopt;
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
    Monitor monitor;
    monitor.name = win32::to_utf8(info.szDevice);
    monitor.position = {info.rcMonitor.left, info.rcMonitor.top};
    monitor.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                    static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    monitor.work_area_position = {info.rcWork.left, info.rcWork.top};
    monitor.work_area_size = {static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left),
                              static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top)};
    UINT dpi_x = 0, dpi_y = 0;
    if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x)
        monitor.scale_factor = dpi_x / default_dpi;
    return monitor;
}

WebView2WindowManager::Window* window_of(HWND handle) {
    return reinterpret_cast<WebView2WindowManager::Window*>(
        GetWindowLongPtrW(handle, GWLP_USERDATA));
}

LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(handle, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(handle, message, w, l);
    }
    auto* window = window_of(handle);
    if (!window) return DefWindowProcW(handle, message, w, l);
    switch (message) {
        case WM_SIZE:
            if (window->host) window->host->resize();
            break;
        case WM_MOVE:
            if (window->host) window->host->notify_moved();
            break;
        case WM_SETFOCUS:
            if (window->host) window->host->focus();
            return 0;
        case WM_KEYDOWN:
            // Before the web view has the focus (it is still loading), the window has it.
            if (w == VK_ESCAPE && window->escape_pressed) {
                auto handler = window->escape_pressed;
                handler();
                return 0;
            }
            break;
        case WM_MOUSEACTIVATE:
            if (!window->focusable) return MA_NOACTIVATE;
            break;
        case WM_GETMINMAXINFO:
            if (window->min_inner_size) {
                const double scale = window_scale(handle);
                const SIZE outer =
                    outer_for_inner(handle, to_physical(window->min_inner_size->width, scale),
                                    to_physical(window->min_inner_size->height, scale));
                auto* limits = reinterpret_cast<MINMAXINFO*>(l);
                limits->ptMinTrackSize = {outer.cx, outer.cy};
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(l);
            SetWindowPos(handle, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            if (window->close_requested) {
                // Copied: the handler may destroy this window and its record.
                auto handler = window->close_requested;
                handler();
                return 0;
            }
            break;
        case WM_DESTROY: {
            SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
            if (window->host) window->host->close();
            // Last: it may delete the record.
            auto forget = std::move(window->destroyed);
            if (forget) forget();
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(handle, message, w, l);
}

void register_window_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    window_class.lpszClassName = window_class_name;
    RegisterClassExW(&window_class);  // a second manager finds it registered already
}

DWORD style_for(const WindowAttributes& a) {
    if (a.kind == WindowKind::Overlay || !a.decorations) return WS_POPUP | WS_CLIPCHILDREN;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!a.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!a.maximizable || !a.resizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!a.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    return style;
}

DWORD extended_style_for(const WindowAttributes& a) {
    DWORD style = 0;
    if (a.always_on_top) style |= WS_EX_TOPMOST;
    if (a.skip_taskbar) style |= WS_EX_TOOLWINDOW;
    if (!a.focusable) style |= WS_EX_NOACTIVATE;
    return style;
}

}  // namespace

WebView2WindowManager::WebView2WindowManager(WebView2Runtime runtime,
                                             std::filesystem::path user_data_folder,
                                             PageLookup pages,
                                             std::function<void(std::function<void()>)> post)
    : m_ui_thread(std::this_thread::get_id()),
      m_runtime(std::move(runtime)),
      m_pages(std::move(pages)),
      m_ui{std::this_thread::get_id(), std::move(post)},
      m_handler(std::make_shared<std::shared_ptr<const PageCallHandler>>()),
      m_alive(std::make_shared<bool>(true)) {
    register_window_class();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, alive = std::weak_ptr<bool>(m_alive)](HRESULT result,
                                                     ICoreWebView2Environment* environment) {
            if (alive.lock()) on_environment(result, environment);
            return S_OK;
        });
    if (auto started = m_runtime.create_environment(user_data_folder, handler.get()); !started)
        m_environment_error = started.error();
}

WebView2WindowManager::~WebView2WindowManager() {
    m_alive.reset();
    for (auto& [label, window] : m_windows) {
        window->host->close();
        window->close_requested = nullptr;
        window->destroyed = nullptr;
        DestroyWindow(window->handle);
    }
    m_windows.clear();
    m_environment.reset();
}

void WebView2WindowManager::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        m_environment_error = std::string("the ") + webview2_runtime_name + " could not start: " +
                              win32::os_error(static_cast<DWORD>(result)).message;
        for (auto& [label, window] : m_windows) window->host->fail(*m_environment_error);
        return;
    }
    m_environment = ComPtr<ICoreWebView2Environment>::retain(environment);
    for (auto& [label, window] : m_windows) window->host->attach(environment);
}

void WebView2WindowManager::set_page_call_handler(PageCallHandler handler) {
    *m_handler = std::make_shared<const PageCallHandler>(std::move(handler));
}

Result<WebView2WindowManager::Window*> WebView2WindowManager::find(
    std::string_view label, std::string_view operation) const {
    if (std::this_thread::get_id() != m_ui_thread) {
        std::fprintf(stderr, "murmelo: %.*s of window %.*s refused off the UI thread\n",
                     static_cast<int>(operation.size()), operation.data(),
                     static_cast<int>(label.size()), label.data());
        return Error{"window calls belong on the UI thread"};
    }
    auto found = m_windows.find(label);
    if (found == m_windows.end()) return Error{"no window labelled " + std::string(label)};
    return found->second.get();
}

Result<void> WebView2WindowManager::create(const WindowAttributes& a) {
    if (std::this_thread::get_id() != m_ui_thread)
        return Error{"window calls belong on the UI thread"};
    if (m_windows.count(a.label)) return Error{"a window labelled " + a.label + " exists already"};
    if (m_environment_error) return Error{*m_environment_error};

    auto window = std::make_unique<Window>();
    window->min_inner_size = a.min_inner_size;
    window->close_requested = a.close_requested;
    window->escape_pressed = a.escape_pressed;
    window->focusable = a.focusable && a.kind != WindowKind::Overlay;
    window->closable = a.closable;
    HWND handle =
        CreateWindowExW(extended_style_for(a), window_class_name, win32::to_wide(a.title).c_str(),
                        style_for(a), CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr,
                        GetModuleHandleW(nullptr), window.get());
    if (!handle) return win32::last_error();
    window->handle = handle;

    const double scale = window_scale(handle);
    const LogicalSize inner = a.inner_size.value_or(LogicalSize{800, 600});
    const std::int32_t width = to_physical(inner.width, scale);
    const std::int32_t height = to_physical(inner.height, scale);
    const SIZE outer = outer_for_inner(handle, width, height);
    std::optional<POINT> place;
    if (a.position)
        place = POINT{to_physical(a.position->x, scale), to_physical(a.position->y, scale)};
    if (a.centered) {
        if (auto monitor = describe_monitor(MonitorFromWindow(handle, MONITOR_DEFAULTTOPRIMARY)))
            place = POINT{monitor->work_area_position.x +
                              (static_cast<LONG>(monitor->work_area_size.width) - outer.cx) / 2,
                          monitor->work_area_position.y +
                              (static_cast<LONG>(monitor->work_area_size.height) - outer.cy) / 2};
    }
    if (a.kind == WindowKind::Overlay) {
        const POINT at = place.value_or(POINT{0, 0});
        auto strip = make_overlay_strip(handle, {at.x, at.y},
                                        {static_cast<std::uint32_t>(std::max(width, 0)),
                                         static_cast<std::uint32_t>(std::max(height, 0))});
        if (!strip) {
            DestroyWindow(handle);
            return Error{strip.error()};
        }
        if (!a.visible) ShowWindow(handle, SW_HIDE);
    } else {
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        if (!place) flags |= SWP_NOMOVE;
        SetWindowPos(handle, nullptr, place ? place->x : 0, place ? place->y : 0, outer.cx,
                     outer.cy, flags);
    }
    if (!a.closable)
        EnableMenuItem(GetSystemMenu(handle, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

    WebViewHostConfig config;
    config.window_label = a.label;
    config.pages = m_pages;
    config.own_page_base = std::string(webview2_own_page_base_url);
    if (a.page.kind == PageSource::Kind::OwnPage) {
        config.address = config.own_page_base + a.page.location;
        config.own_page_url = config.address;
    } else {
        config.address = a.page.location;
    }
    config.initialization_script = a.initialization_script;
    config.background = a.background;
    config.navigation_policy = a.navigation_policy;
    config.new_window_handler = a.new_window_handler;
    config.document_ended = a.document_ended;
    config.escape_pressed = a.escape_pressed;
    // A page closing its window asks as the close button does; a window the user cannot close
    // and that has no handler stays.
    config.close_requested = [this, label = a.label, handle] {
        auto found = m_windows.find(label);
        if (found == m_windows.end() || found->second->handle != handle) return;
        const Window& target = *found->second;
        if (target.close_requested || target.closable) SendMessageW(handle, WM_CLOSE, 0, 0);
    };
    config.page_call_handler = [handler = m_handler] { return *handler; };
    config.ui = m_ui;
    window->host = std::make_shared<WebViewHost>(handle, std::move(config));
    if (m_environment) window->host->attach(m_environment.get());

    window->destroyed = [this, label = a.label, handle] {
        auto found = m_windows.find(label);
        if (found != m_windows.end() && found->second->handle == handle) m_windows.erase(found);
    };

    if (a.visible && a.kind != WindowKind::Overlay)
        ShowWindow(handle, a.focused && a.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
    m_windows.emplace(a.label, std::move(window));
    return {};
}

bool WebView2WindowManager::exists(std::string_view label) const {
    return std::this_thread::get_id() == m_ui_thread && m_windows.count(label) != 0;
}

Result<void> WebView2WindowManager::destroy(std::string_view label) {
    auto window = find(label, "destroy");
    if (!window) return Error{window.error()};
    auto found = m_windows.find(label);
    auto owned = std::move(found->second);
    m_windows.erase(found);
    owned->host->close();
    owned->close_requested = nullptr;
    owned->escape_pressed = nullptr;
    owned->destroyed = nullptr;
    DestroyWindow(owned->handle);
    return {};
}

#define MURMELO_FIND(operation)               \
    auto found = find(label, operation);      \
    if (!found) return Error{found.error()};  \
    [[maybe_unused]] Window* window = *found; \
    [[maybe_unused]] HWND handle = window->handle;

Result<void> WebView2WindowManager::show(std::string_view label) {
    MURMELO_FIND("show")
    ShowWindow(handle, window->focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
    window->host->set_visible(true);
    return {};
}

Result<void> WebView2WindowManager::hide(std::string_view label) {
    MURMELO_FIND("hide")
    ShowWindow(handle, SW_HIDE);
    window->host->set_visible(false);
    return {};
}

Result<void> WebView2WindowManager::minimize(std::string_view label) {
    MURMELO_FIND("minimize")
    ShowWindow(handle, SW_MINIMIZE);
    return {};
}

Result<void> WebView2WindowManager::unminimize(std::string_view label) {
    MURMELO_FIND("unminimize")
    if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
    return {};
}

Result<void> WebView2WindowManager::focus(std::string_view label) {
    MURMELO_FIND("focus")
    if (!window->focusable) return Error{"the window " + std::string(label) + " takes no focus"};
    SetForegroundWindow(handle);
    SetFocus(handle);
    return {};
}

Result<bool> WebView2WindowManager::is_visible(std::string_view label) const {
    MURMELO_FIND("is_visible")
    return IsWindowVisible(handle) != FALSE;
}

Result<bool> WebView2WindowManager::is_focused(std::string_view label) const {
    MURMELO_FIND("is_focused")
    return GetForegroundWindow() == handle;
}

Result<void> WebView2WindowManager::set_inner_size(std::string_view label, LogicalSize size) {
    MURMELO_FIND("set_inner_size")
    if (window->min_inner_size) {
        size.width = std::max(size.width, window->min_inner_size->width);
        size.height = std::max(size.height, window->min_inner_size->height);
    }
    const double scale = window_scale(handle);
    const SIZE outer =
        outer_for_inner(handle, to_physical(size.width, scale), to_physical(size.height, scale));
    if (!SetWindowPos(handle, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return win32::last_error();
    return {};
}

Result<void> WebView2WindowManager::set_inner_size_physical(std::string_view label,
                                                            PhysicalSize size) {
    MURMELO_FIND("set_inner_size_physical")
    const auto clamp = [](std::uint32_t v) {
        return static_cast<std::int32_t>(
            std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
    };
    const SIZE outer = outer_for_inner(handle, clamp(size.width), clamp(size.height));
    if (!SetWindowPos(handle, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return win32::last_error();
    return {};
}

Result<void> WebView2WindowManager::set_position(std::string_view label, LogicalPosition position) {
    MURMELO_FIND("set_position")
    const double scale = window_scale(handle);
    if (!SetWindowPos(handle, nullptr, to_physical(position.x, scale),
                      to_physical(position.y, scale), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return win32::last_error();
    return {};
}

Result<void> WebView2WindowManager::set_position_physical(std::string_view label,
                                                          PhysicalPosition position) {
    MURMELO_FIND("set_position_physical")
    if (!SetWindowPos(handle, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return win32::last_error();
    return {};
}

Result<PhysicalPosition> WebView2WindowManager::outer_position(std::string_view label) const {
    MURMELO_FIND("outer_position")
    RECT rect{};
    if (!GetWindowRect(handle, &rect)) return win32::last_error();
    return PhysicalPosition{rect.left, rect.top};
}

Result<PhysicalSize> WebView2WindowManager::outer_size(std::string_view label) const {
    MURMELO_FIND("outer_size")
    RECT rect{};
    if (!GetWindowRect(handle, &rect)) return win32::last_error();
    return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                        static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

Result<PhysicalSize> WebView2WindowManager::inner_size(std::string_view label) const {
    MURMELO_FIND("inner_size")
    RECT rect{};
    if (!GetClientRect(handle, &rect)) return win32::last_error();
    return PhysicalSize{static_cast<std::uint32_t>(rect.right),
                        static_cast<std::uint32_t>(rect.bottom)};
}

Result<double> WebView2WindowManager::scale_factor(std::string_view label) const {
    MURMELO_FIND("scale_factor")
    return window_scale(handle);
}

Result<std::optional<Monitor>> WebView2WindowManager::current_monitor(
    std::string_view label) const {
    MURMELO_FIND("current_monitor")
    return describe_monitor(MonitorFromWindow(handle, MONITOR_DEFAULTTONULL));
}

Result<std::optional<Monitor>> WebView2WindowManager::primary_monitor() const {
    if (std::this_thread::get_id() != m_ui_thread)
        return Error{"window calls belong on the UI thread"};
    return describe_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

Result<void> WebView2WindowManager::set_always_on_top(std::string_view label, bool on) {
    MURMELO_FIND("set_always_on_top")
    if (!SetWindowPos(handle, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        return win32::last_error();
    return {};
}

Result<void> WebView2WindowManager::request_attention(std::string_view label,
                                                      std::optional<Attention> kind) {
    MURMELO_FIND("request_attention")
    platform::request_attention(handle, kind);
    return {};
}

Result<void> WebView2WindowManager::set_click_through(std::string_view label, bool on) {
    MURMELO_FIND("set_click_through")
    auto style = static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE));
    // Hit-testing passes through a layered window marked transparent, the web view's own child
    // windows included.
    if (on && !(style & WS_EX_LAYERED)) {
        SetWindowLongPtrW(handle, GWL_EXSTYLE, style | WS_EX_LAYERED);
        SetLayeredWindowAttributes(handle, 0, 255, LWA_ALPHA);
        style |= WS_EX_LAYERED;
    }
    style = on ? (style | WS_EX_TRANSPARENT) : (style & ~static_cast<DWORD>(WS_EX_TRANSPARENT));
    SetLastError(0);
    if (!SetWindowLongPtrW(handle, GWL_EXSTYLE, style) && GetLastError())
        return win32::last_error();
    return {};
}

Result<bool> WebView2WindowManager::is_click_through(std::string_view label) const {
    MURMELO_FIND("is_click_through")
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE));
    return (style & WS_EX_TRANSPARENT) != 0 && (style & WS_EX_LAYERED) != 0;
}

Result<void> WebView2WindowManager::set_capture_excluded(std::string_view label, bool on) {
    MURMELO_FIND("set_capture_excluded")
    return platform::set_capture_excluded(handle, on);
}

Result<NativeWindowHandle> WebView2WindowManager::native_handle(std::string_view label) const {
    MURMELO_FIND("native_handle")
    return reinterpret_cast<NativeWindowHandle>(handle);
}

Result<void> WebView2WindowManager::eval(std::string_view label, std::string_view script) {
    MURMELO_FIND("eval")
    return window->host->eval(script);
}

Result<void> WebView2WindowManager::navigate(std::string_view label, std::string_view url) {
    MURMELO_FIND("navigate")
    return window->host->navigate(url);
}

Result<std::string> WebView2WindowManager::current_url(std::string_view label) const {
    MURMELO_FIND("current_url")
    return window->host->current_url();
}

Result<void> WebView2WindowManager::start_dragging(std::string_view label) {
    MURMELO_FIND("start_dragging")
    // The system's own move loop, as a press on a caption would start it; posted so that this
    // call returns first.
    ReleaseCapture();
    PostMessageW(handle, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return {};
}

#undef MURMELO_FIND

}  // namespace murmelo::platform
