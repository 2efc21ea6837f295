#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/gtk_shell.h"
#include "platform/linux/webkit_windows.h"

struct _XDisplay;

namespace murmelo::test {

using namespace std::chrono_literals;

// GTK can be initialised once per process; every test shares this shell.
platform::LinuxShell& shell();

// Iterates the UI thread's main loop until `done` holds; false when the time ran out.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// Runs the main loop for a while; for letting stray events arrive, never as the only sync.
void pump_for(std::chrono::milliseconds duration);

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A small HTTP/1.1 server on 127.0.0.1 at a free port, answering from a table of pages; one
// connection per request. Reachable as http://127.0.0.1:<port> and http://localhost:<port>,
// two different origins (and sites).
class HttpServer {
public:
    HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    void add(std::string path, std::string body,
             std::string content_type = "text/html; charset=utf-8");
    std::uint16_t port() const { return m_port; }
    std::string origin(std::string_view host = "127.0.0.1") const;
    // Paths asked for so far, in order.
    std::vector<std::string> requests() const;
    // Requests for `path` wait unanswered until release_held() answers them.
    void hold(std::string path);
    void release_held();

private:
    void serve();
    std::string response_for(const std::string& path) const;

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<std::string, std::string>> m_pages;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_held_paths;
    std::vector<std::pair<int, std::string>> m_held;  // socket, path
    std::thread m_thread;
};

// Records every page call; answers each by `answer` (default: "echo" returns its arguments
// as JSON, anything else JSON null).
class CallRecorder {
public:
    using Answer =
        std::function<void(const platform::PageCall&, std::function<void(platform::PageReply)>&)>;

    platform::PageCallHandler handler();
    void set_answer(Answer answer);

    std::vector<platform::PageCall> calls() const;
    std::vector<platform::PageCall> calls_named(std::string_view command) const;
    std::size_t count(std::string_view command) const;
    // Waits for the n-th (1-based) call of `command` and returns its arguments parsed.
    std::optional<nlohmann::json> wait_for(std::string_view command, std::size_t n = 1,
                                           std::chrono::milliseconds timeout = 30s) const;

private:
    mutable std::mutex m_mutex;
    std::vector<platform::PageCall> m_calls;
    std::shared_ptr<Answer> m_answer = std::make_shared<Answer>();
};

// A window manager with its own pages, a temporary data folder and a recorded handler.
class WebKitTest : public testing::Test {
protected:
    WebKitTest();
    ~WebKitTest() override;

    // Own pages served from murmelo-ui://app/<name>; add them before creating windows.
    void add_own_page(std::string name, std::string html);
    platform::WindowAttributes own_window(std::string label, std::string page) const;
    platform::WindowAttributes remote_window(std::string label, std::string url) const;
    // Creates the window and waits for its page's "ready" report (a call of that name).
    void create_and_wait(const platform::WindowAttributes& attributes, std::size_t ready_count = 1);

    platform::LinuxWindowManager& windows() { return *m_windows; }

    TempDir m_data;
    std::shared_ptr<std::map<std::string, std::string, std::less<>>> m_pages;
    // Every file name the manager looked up, in order (UI thread only).
    std::shared_ptr<std::vector<std::string>> m_looked_up =
        std::make_shared<std::vector<std::string>>();
    CallRecorder m_calls;
    std::unique_ptr<platform::LinuxWindowManager> m_windows;
};

using XWindowId = unsigned long;

struct XGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool override_redirect = false;
    bool viewable = false;
};

// A second connection to the X server, as an outside observer (xprop, xwininfo) would see it.
class XObserver {
public:
    XObserver();
    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;
    ~XObserver();

    _XDisplay* display() const { return m_display; }
    // Makes sure the X server has carried out every request GTK has sent so far.
    static void sync_gtk();

    std::vector<std::string> atoms(XWindowId window, const char* property) const;
    std::optional<std::string> text(XWindowId window, const char* property) const;
    std::vector<long> cardinals(XWindowId window, const char* property) const;
    // Geometry relative to the parent (the frame, under a reparenting window manager).
    XGeometry geometry(XWindowId window) const;
    // The number of rectangles in the window's input shape.
    int input_rectangles(XWindowId window) const;
    bool window_manager_running() const;

    void move_pointer(int x, int y) const;
    void press_button(unsigned button, bool down) const;

private:
    _XDisplay* m_display = nullptr;
};

}  // namespace murmelo::test
