#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/page_bridge.h"
#include "platform/window_manager.h"
#include "platform/windows/webview2_com.h"

namespace murmelo::platform {

// The bytes of a page carried in the executable, by file name ("ask.html"); nullopt when unknown.
using PageLookup = std::function<std::optional<std::string_view>(std::string_view file_name)>;

struct WebViewHostConfig {
    std::string window_label;
    std::string address;        // what the web view loads first
    std::string own_page_url;   // set when the window shows one of our pages: it never leaves it
    std::string own_page_base;  // where our pages are served, for the resource filter
    PageLookup pages;
    std::string initialization_script;
    std::optional<Rgba> background;
    std::function<NavigationDecision(const NavigationRequest&)> navigation_policy;
    std::function<void(const NavigationRequest&)> new_window_handler;
    std::function<void(DocumentEnd)> document_ended;
    std::function<void()> escape_pressed;
    // The page asked to close its window (window.close()); runs on the UI thread, after the event.
    std::function<void()> close_requested;
    // The page call handler as it is when a call arrives (the manager may get one later).
    std::function<std::shared_ptr<const PageCallHandler>()> page_call_handler;
    page_bridge::UiThread ui;
};

// One WebView2 controller filling a window's client area, with our pages, the bridge and the
// navigation rules. The controller arrives asynchronously; until then scripts and navigations
// wait, in order. Lives on the UI thread.
class WebViewHost : public std::enable_shared_from_this<WebViewHost> {
public:
    WebViewHost(HWND parent, WebViewHostConfig config);
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;
    ~WebViewHost();

    // Starts building the web view in `environment`.
    void attach(webview2::ICoreWebView2Environment* environment);
    // The environment could not be made: the window stays empty, saying why in its log line.
    void fail(const std::string& reason);

    void resize();
    void set_visible(bool visible);
    void focus();
    void notify_moved();
    void close();

    Result<void> eval(std::string_view script);
    Result<void> navigate(std::string_view url);
    std::string current_url() const;

    // The script every top-level document gets before its own: the relay, the invoke function
    // and the window's initialization script, kept out of frames.
    static std::string document_script(std::string_view initialization_script);

private:
    void on_controller(HRESULT result, webview2::ICoreWebView2Controller* controller);
    void register_events();
    void run_when_ready(std::function<void()> step);
    void on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
    void on_new_window(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    void on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_resource(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_process_failed(webview2::ICoreWebView2ProcessFailedEventArgs* args);
    void on_accelerator_key(webview2::ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    void on_close_requested();

    HWND m_parent;
    WebViewHostConfig m_config;
    bool m_closed = false;
    bool m_ready = false;
    int m_own_page_restarts = 0;  // own page loaded again after its renderer ended
    std::string m_address;  // the document shown, or about to be
    std::vector<std::function<void()>> m_waiting;
    webview2::ComPtr<webview2::ICoreWebView2Environment> m_environment;
    webview2::ComPtr<webview2::ICoreWebView2Controller> m_controller;
    webview2::ComPtr<webview2::ICoreWebView2> m_view;
    std::shared_ptr<page_bridge::CallChannel> m_calls;
};

}  // namespace murmelo::platform
