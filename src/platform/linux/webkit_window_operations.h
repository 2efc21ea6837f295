#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/webkit_navigation_policy.h"
#include "platform/linux/webkit_page_channel.h"
#include "platform/linux/webkit_windows.h"
#include "platform/page_bridge.h"

namespace murmelo::platform::webkit {

// The GTK windows, each holding one web view, and every operation on them. UI thread only: the
// window manager in front of it refuses calls from other threads.
class WindowOperations : public std::enable_shared_from_this<WindowOperations> {
public:
    WindowOperations(PageLookup pages, const WebViewOptions& options, page_bridge::UiThread ui);
    WindowOperations(const WindowOperations&) = delete;
    WindowOperations& operator=(const WindowOperations&) = delete;
    ~WindowOperations();

    bool sandboxed() const { return m_sandboxed; }
    void set_page_call_handler(PageCallHandler handler) {
        m_handler = std::make_shared<const PageCallHandler>(std::move(handler));
    }

    Result<void> create(const WindowAttributes& attributes);
    bool exists(std::string_view label) const { return find(label) != nullptr; }
    Result<void> destroy(std::string_view label);

    Result<void> show(std::string_view label);
    Result<void> hide(std::string_view label);
    Result<void> minimize(std::string_view label);
    Result<void> unminimize(std::string_view label);
    Result<void> focus(std::string_view label);
    Result<bool> is_visible(std::string_view label) const;
    Result<bool> is_focused(std::string_view label) const;

    Result<void> set_inner_size(std::string_view label, LogicalSize size);
    Result<void> set_inner_size_physical(std::string_view label, PhysicalSize size);
    Result<void> set_position(std::string_view label, LogicalPosition position);
    Result<void> set_position_physical(std::string_view label, PhysicalPosition position);
    Result<PhysicalPosition> outer_position(std::string_view label) const;
    Result<PhysicalSize> outer_size(std::string_view label) const;
    Result<PhysicalSize> inner_size(std::string_view label) const;
    Result<double> scale_factor(std::string_view label) const;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) const;
    Result<std::optional<Monitor>> primary_monitor() const;

    Result<void> set_always_on_top(std::string_view label, bool on);
    Result<void> request_attention(std::string_view label, std::optional<Attention> kind);
    Result<void> set_click_through(std::string_view label, bool on);
    Result<bool> is_click_through(std::string_view label) const;
    Result<void> set_capture_excluded(std::string_view label, bool on);
    Result<NativeWindowHandle> native_handle(std::string_view label) const;

    Result<void> eval(std::string_view label, std::string_view script);
    Result<void> navigate(std::string_view label, std::string_view url);
    Result<std::string> current_url(std::string_view label) const;
    Result<void> start_dragging(std::string_view label);

private:
    struct Window;

    Window* find(std::string_view label) const;
    Result<Window*> get(std::string_view label) const;
    Window* find_by_id(std::uint64_t id) const;
    template <typename Work>
    void later(std::uint64_t id, Work work);

    void apply_inner_size(Window& window, LogicalSize size) const;
    void apply_background(Window& window, Rgba colour) const;
    void apply_click_through(Window& window, bool on) const;
    void show_window(Window& window, bool take_focus) const;
    void request_close(Window& window);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_page_close(WebKitWebView*, gpointer data);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
    static void on_realize(GtkWidget* widget, gpointer data);

    page_bridge::UiThread m_ui;
    PageLookup m_pages;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitSettings> m_settings;
    bool m_sandboxed = false;
    std::shared_ptr<const PageCallHandler> m_handler;
    std::uint64_t m_next_id = 1;
    // Last, so windows go before the context they use.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
};

}  // namespace murmelo::platform::webkit
