#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/window_manager.h"

namespace murmelo::fakes {

inline constexpr std::string_view kWindowNotFound = "window not found";

// One window as the fake keeps it; sizes and positions are physical pixels.
struct FakeWindow {
    platform::WindowAttributes attributes;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    std::optional<platform::Attention> attention;
    bool click_through = false;
    bool capture_excluded = false;
    platform::PhysicalSize inner_size;
    platform::PhysicalSize outer_size;
    platform::PhysicalPosition outer_position;
    double scale_factor = 1.0;
    // Unset: the window reports the primary monitor.
    std::optional<std::optional<platform::Monitor>> monitor;
    std::string current_url;
    std::vector<std::string> evaluated_scripts;
    std::vector<std::string> navigations;
    int drag_count = 0;
    platform::NativeWindowHandle handle = 0;
};

// Windows by label. Operations run at once under one mutex. The log holds the operations that
// took effect (queries are left out), e.g. "create ask", "eval main <js>". The thread that built
// the fake is the UI thread: every WindowManager call from another thread is recorded as a
// violation (the inspection and setup calls below may come from anywhere).
class FakeWindowManager final : public platform::WindowManager {
public:
    explicit FakeWindowManager(std::string own_page_base_url = "murmelo-ui://app/");

    std::string_view own_page_base_url() const override { return m_own_page_base_url; }
    void set_page_call_handler(platform::PageCallHandler handler) override;

    Result<void> create(const platform::WindowAttributes& attributes) override;
    bool exists(std::string_view label) const override;
    Result<void> destroy(std::string_view label) override;

    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) const override;
    Result<bool> is_focused(std::string_view label) const override;

    Result<void> set_inner_size(std::string_view label, platform::LogicalSize size) override;
    Result<void> set_inner_size_physical(std::string_view label,
                                         platform::PhysicalSize size) override;
    Result<void> set_position(std::string_view label, platform::LogicalPosition position) override;
    Result<void> set_position_physical(std::string_view label,
                                       platform::PhysicalPosition position) override;
    Result<platform::PhysicalPosition> outer_position(std::string_view label) const override;
    Result<platform::PhysicalSize> outer_size(std::string_view label) const override;
    Result<platform::PhysicalSize> inner_size(std::string_view label) const override;
    Result<double> scale_factor(std::string_view label) const override;
    Result<std::optional<platform::Monitor>> current_monitor(std::string_view label) const override;
    Result<std::optional<platform::Monitor>> primary_monitor() const override;

    Result<void> set_always_on_top(std::string_view label, bool on) override;
    Result<void> request_attention(std::string_view label,
                                   std::optional<platform::Attention> kind) override;
    Result<void> set_click_through(std::string_view label, bool on) override;
    Result<bool> is_click_through(std::string_view label) const override;
    Result<void> set_capture_excluded(std::string_view label, bool on) override;
    Result<platform::NativeWindowHandle> native_handle(std::string_view label) const override;

    Result<void> eval(std::string_view label, std::string_view script) override;
    Result<void> navigate(std::string_view label, std::string_view url) override;
    Result<std::string> current_url(std::string_view label) const override;
    Result<void> start_dragging(std::string_view label) override;

    // A page's invoke function calls; false when no handler is set.
    bool call_from_page(platform::PageCall call, std::function<void(platform::PageReply)> reply);
    bool has_page_call_handler() const;

    // Inspection.
    std::optional<FakeWindow> window(std::string_view label) const;
    std::vector<std::string> labels() const;
    std::vector<std::string> log() const;
    void clear_log();
    // "<operation> called off the UI thread", in call order.
    std::vector<std::string> thread_violations() const;

    // Setup. The defaults apply to windows created afterwards.
    void set_default_scale_factor(double scale);
    // A window takes this long to build before it exists, as a real one does on the UI thread.
    void set_create_delay(std::chrono::milliseconds delay);
    void set_default_inner_size(platform::LogicalSize size);  // when the attributes give none
    void set_decoration_size(platform::PhysicalSize extra);  // outer minus inner, decorated windows
    void set_primary_monitor(std::optional<platform::Monitor> monitor);

    // Changes to existing windows; each returns false when the label is unknown.
    bool set_scale_factor(std::string_view label, double scale);
    bool set_current_monitor(std::string_view label, std::optional<platform::Monitor> monitor);
    bool set_current_url(std::string_view label, std::string url);  // a navigation by the page
    bool set_focused(std::string_view label, bool focused);         // the user moved the focus
    // The web view's report that the window's document went away (a navigation or reload
    // committed, the web content process ended): runs the window's document_ended callback
    // outside the lock. False when the label is unknown or the window has no callback.
    bool end_document(std::string_view label, platform::DocumentEnd why);

    // Failure injection by operation name (the method's name, e.g. "create", "eval",
    // "primary_monitor"). fail_next fails the next call only; fail_always until cleared.
    void fail_next(std::string operation, std::string error = "injected failure");
    void fail_always(std::string operation, std::string error = "injected failure");
    void clear_failures();

private:
    struct Failure {
        std::string error;
        bool once = false;
    };

    // These expect m_mutex to be held.
    void check_thread(std::string_view operation) const;
    std::optional<Error> take_failure(std::string_view operation) const;
    Result<FakeWindow*> find(std::string_view operation, std::string_view label);
    Result<const FakeWindow*> find(std::string_view operation, std::string_view label) const;
    void resize_inner(FakeWindow& window, platform::PhysicalSize inner) const;

    mutable std::mutex m_mutex;
    std::string m_own_page_base_url;
    platform::PageCallHandler m_page_call_handler;
    std::map<std::string, FakeWindow, std::less<>> m_windows;
    std::vector<std::string> m_log;
    std::thread::id m_ui_thread;
    mutable std::vector<std::string> m_thread_violations;
    // Mutable: a query that is told to fail still uses up a fail_next.
    mutable std::map<std::string, Failure, std::less<>> m_failures;
    std::chrono::milliseconds m_create_delay{0};
    double m_default_scale = 1.0;
    platform::LogicalSize m_default_inner_size{800, 600};
    platform::PhysicalSize m_decoration_size{0, 0};
    std::optional<platform::Monitor> m_primary_monitor;
    platform::NativeWindowHandle m_next_handle = 0x1000;
};

}  // namespace murmelo::fakes
