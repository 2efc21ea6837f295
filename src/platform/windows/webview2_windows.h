#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/window_manager.h"
#include "platform/windows/webview2_host.h"
#include "platform/windows/webview2_loader.h"

namespace murmelo::platform {

// Own pages are served from this https host through a resource filter, never from the network:
// the reserved `.example` name cannot belong to anybody.
inline constexpr std::string_view webview2_own_page_base_url = "https://ui.murmelo.example/";

// Top-level Win32 windows each filled by one WebView2 controller, all in one environment. Build
// it on the UI thread, whose message loop runs the runtime's completions; destroy it there too.
class WebView2WindowManager final : public WindowManager {
public:
    // `post` runs work on this thread's message loop, from any thread.
    WebView2WindowManager(WebView2Runtime runtime, std::filesystem::path user_data_folder,
                          PageLookup pages, std::function<void(std::function<void()>)> post);
    WebView2WindowManager(const WebView2WindowManager&) = delete;
    WebView2WindowManager& operator=(const WebView2WindowManager&) = delete;
    ~WebView2WindowManager() override;

    std::string_view own_page_base_url() const override { return webview2_own_page_base_url; }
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
    Result<void> set_capture_excluded(std::string_view label, bool on) override;
    Result<NativeWindowHandle> native_handle(std::string_view label) const override;

    Result<void> eval(std::string_view label, std::string_view script) override;
    Result<void> navigate(std::string_view label, std::string_view url) override;
    Result<std::string> current_url(std::string_view label) const override;
    Result<void> start_dragging(std::string_view label) override;

    struct Window;

private:
    Result<Window*> find(std::string_view label, std::string_view operation) const;
    void on_environment(HRESULT result, webview2::ICoreWebView2Environment* environment);

    std::thread::id m_ui_thread;
    // Holds the runtime's library for as long as its objects live.
    WebView2Runtime m_runtime;
    PageLookup m_pages;
    page_bridge::UiThread m_ui;
    std::shared_ptr<std::shared_ptr<const PageCallHandler>> m_handler;
    webview2::ComPtr<webview2::ICoreWebView2Environment> m_environment;
    std::optional<std::string> m_environment_error;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::shared_ptr<bool> m_alive;
};

}  // namespace murmelo::platform
