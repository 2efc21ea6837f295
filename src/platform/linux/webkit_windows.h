#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/window_manager.h"

namespace murmelo::platform {

// The bytes of a page carried in the executable, by file name ("ask.html"); nullopt when unknown.
using PageLookup = std::function<std::optional<std::string_view>(std::string_view file_name)>;

// Own pages are served from this scheme, at own_page_base_url + file name.
inline constexpr std::string_view own_page_scheme = "murmelo-ui";
inline constexpr std::string_view own_page_base_url = "murmelo-ui://app/";

struct WebViewOptions {
    // Cookies, storage and caches of every window (tests pass a temporary folder); when empty,
    // nothing outlives the manager.
    std::filesystem::path data_dir;
    // Run web processes in WebKit's bubblewrap sandbox where it can set up (webkit_sandbox.h).
    bool sandbox = true;
};

namespace webkit {
class WindowOperations;
}

// GTK windows each holding one WebKitWebView, sharing one web context. Build it on the UI
// thread after LinuxShell::create; destroy it there too (its windows go with it). Its page
// channel, navigation policy and window operations live in webkit_page_channel,
// webkit_navigation_policy and webkit_window_operations.
class LinuxWindowManager final : public WindowManager {
public:
    LinuxWindowManager(PageLookup pages, WebViewOptions options);
    LinuxWindowManager(const LinuxWindowManager&) = delete;
    LinuxWindowManager& operator=(const LinuxWindowManager&) = delete;
    ~LinuxWindowManager() override;

    // Whether web processes of this manager run sandboxed.
    bool sandboxed() const;

    std::string_view own_page_base_url() const override { return platform::own_page_base_url; }

    void set_page_call_handler(PageCallHandler handler) override;

    Result<void> create(const WindowAttributes& attributes) override;
    bool exists(std::string_view label) const override;
    Result<void> destroy(std::string_view label) override;

    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) const override;
    Result<bool> is_focused(std::string_view label) const override;

    Result<void> set_inner_size(std::string_view label, LogicalSize size) override;
    Result<void> set_inner_size_physical(std::string_view label, PhysicalSize size) override;
    Result<void> set_position(std::string_view label, LogicalPosition position) override;
    Result<void> set_position_physical(std::string_view label, PhysicalPosition position) override;
    Result<PhysicalPosition> outer_position(std::string_view label) const override;
    Result<PhysicalSize> outer_size(std::string_view label) const override;
    Result<PhysicalSize> inner_size(std::string_view label) const override;
    Result<double> scale_factor(std::string_view label) const override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
    Result<std::optional<Monitor>> primary_monitor() const override;

    Result<void> set_always_on_top(std::string_view label, bool on) override;
    Result<void> request_attention(std::string_view label, std::optional<Attention> kind) override;
    Result<void> set_click_through(std::string_view label, bool on) override;
    Result<bool> is_click_through(std::string_view label) const override;
    // X11 has no way to keep a window out of other clients' captures: always an error.
    Result<void> set_capture_excluded(std::string_view label, bool on) override;
    Result<NativeWindowHandle> native_handle(std::string_view label) const override;

    Result<void> eval(std::string_view label, std::string_view script) override;
    Result<void> navigate(std::string_view label, std::string_view url) override;
    Result<std::string> current_url(std::string_view label) const override;
    // Needs mouse button 1 held on the window (the page's mousedown); the window manager moves it.
    Result<void> start_dragging(std::string_view label) override;

private:
    // Whether the caller is on the UI thread; logs the refusal of `operation` when it is not.
    bool on_ui_thread(std::string_view operation) const;

    std::thread::id m_ui_thread;
    std::shared_ptr<webkit::WindowOperations> m_operations;
};

}  // namespace murmelo::platform
