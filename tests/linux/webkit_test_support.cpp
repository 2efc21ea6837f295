#include "linux/webkit_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace murmelo::test {

platform::LinuxShell& shell() {
    static std::unique_ptr<platform::LinuxShell> instance = [] {
        auto created = platform::LinuxShell::create({"webkit-test"});
        if (!created) {
            ADD_FAILURE() << created.error();
            std::abort();
        }
        return std::move(created).value();
    }();
    return *instance;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A periodic wake-up, so a blocking iteration returns even when nothing else happens.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(tick);
    return reached;
}

void pump_for(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    wait_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "murmelo-webkit-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// HTTP

namespace {

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

HttpServer::HttpServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0) {
        ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
    m_thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable()) m_thread.join();
    for (const auto& held : m_held) ::close(held.first);
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void HttpServer::add(std::string path, std::string body, std::string content_type) {
    std::lock_guard lock(m_mutex);
    m_pages[std::move(path)] = {std::move(content_type), std::move(body)};
}

std::string HttpServer::origin(std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(m_port);
}

std::vector<std::string> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string HttpServer::response_for(const std::string& path) const {
    std::optional<std::pair<std::string, std::string>> page;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_pages.find(path); found != m_pages.end()) page = found->second;
    }
    if (!page)
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: " + page->first +
           "\r\nContent-Length: " + std::to_string(page->second.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page->second;
}

void HttpServer::hold(std::string path) {
    std::lock_guard lock(m_mutex);
    m_held_paths.push_back(std::move(path));
}

void HttpServer::release_held() {
    std::vector<std::pair<int, std::string>> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
        m_held_paths.clear();
    }
    for (const auto& [fd, path] : held) {
        write_all(fd, response_for(path));
        ::close(fd);
    }
}

void HttpServer::serve() {
    struct Client {
        int fd;
        std::string received;
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> watched{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const auto& client : clients) watched.push_back({client.fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents) break;
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.push_back({fd, {}});
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents) continue;
            auto it = std::find_if(clients.begin(), clients.end(),
                                   [&](const Client& c) { return c.fd == watched[i].fd; });
            char buffer[4096];
            const ssize_t got = ::recv(it->fd, buffer, sizeof buffer, 0);
            if (got > 0) it->received.append(buffer, static_cast<std::size_t>(got));
            const bool complete = it->received.find("\r\n\r\n") != std::string::npos;
            if (got <= 0 || complete) {
                if (complete) {
                    const auto line_end = it->received.find("\r\n");
                    const std::string line = it->received.substr(0, line_end);
                    const auto first = line.find(' ');
                    const auto second = line.find(' ', first + 1);
                    std::string path = line.substr(first + 1, second - first - 1);
                    path = path.substr(0, path.find('?'));
                    bool held = false;
                    {
                        std::lock_guard lock(m_mutex);
                        m_requests.push_back(path);
                        if (std::find(m_held_paths.begin(), m_held_paths.end(), path) !=
                            m_held_paths.end()) {
                            m_held.emplace_back(it->fd, path);
                            held = true;
                        }
                    }
                    if (held) {
                        clients.erase(it);
                        continue;
                    }
                    write_all(it->fd, response_for(path));
                }
                ::close(it->fd);
                clients.erase(it);
            }
        }
    }
    for (const auto& client : clients) ::close(client.fd);
}

// Page calls

platform::PageCallHandler CallRecorder::handler() {
    return [this](platform::PageCall call, std::function<void(platform::PageReply)> reply) {
        std::shared_ptr<Answer> answer;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
            answer = m_answer;
        }
        if (*answer) {
            (*answer)(call, reply);
            return;
        }
        if (call.command == "echo")
            reply({platform::PageReply::Kind::Json, call.args_json});
        else
            reply({platform::PageReply::Kind::Json, "null"});
    };
}

void CallRecorder::set_answer(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answer = std::make_shared<Answer>(std::move(answer));
}

std::vector<platform::PageCall> CallRecorder::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<platform::PageCall> CallRecorder::calls_named(std::string_view command) const {
    std::lock_guard lock(m_mutex);
    std::vector<platform::PageCall> named;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(named),
                 [&](const platform::PageCall& call) { return call.command == command; });
    return named;
}

std::size_t CallRecorder::count(std::string_view command) const {
    return calls_named(command).size();
}

std::optional<nlohmann::json> CallRecorder::wait_for(std::string_view command, std::size_t n,
                                                     std::chrono::milliseconds timeout) const {
    if (!wait_until([&] { return count(command) >= n; }, timeout)) return std::nullopt;
    return nlohmann::json::parse(calls_named(command).at(n - 1).args_json, nullptr, false);
}

// Fixture

WebKitTest::WebKitTest()
    : m_pages(std::make_shared<std::map<std::string, std::string, std::less<>>>()) {
    shell();
    auto pages = m_pages;
    auto looked_up = m_looked_up;
    m_windows = std::make_unique<platform::LinuxWindowManager>(
        [pages, looked_up](std::string_view name) -> std::optional<std::string_view> {
            looked_up->emplace_back(name);
            auto it = pages->find(name);
            if (it == pages->end()) return std::nullopt;
            return std::string_view(it->second);
        },
        platform::WebViewOptions{m_data.path(), true});
    m_windows->set_page_call_handler(m_calls.handler());
}

WebKitTest::~WebKitTest() {
    m_windows.reset();
    // Lets GTK finish unmapping, so the next test starts on a quiet server.
    pump_for(50ms);
}

void WebKitTest::add_own_page(std::string name, std::string html) {
    (*m_pages)[std::move(name)] = std::move(html);
}

platform::WindowAttributes WebKitTest::own_window(std::string label, std::string page) const {
    platform::WindowAttributes attributes;
    attributes.label = std::move(label);
    attributes.page = platform::PageSource::own_page(std::move(page));
    attributes.title = "test window";
    attributes.inner_size = platform::LogicalSize{320, 240};
    return attributes;
}

platform::WindowAttributes WebKitTest::remote_window(std::string label, std::string url) const {
    platform::WindowAttributes attributes;
    attributes.label = std::move(label);
    attributes.page = platform::PageSource::remote(std::move(url));
    attributes.title = "test window";
    attributes.inner_size = platform::LogicalSize{320, 240};
    return attributes;
}

void WebKitTest::create_and_wait(const platform::WindowAttributes& attributes,
                                 std::size_t ready_count) {
    auto created = m_windows->create(attributes);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(m_calls.wait_for("ready", ready_count))
        << "the page of " << attributes.label << " never got ready";
}

// X

XObserver::XObserver() : m_display(XOpenDisplay(nullptr)) {
    if (!m_display) ADD_FAILURE() << "cannot open the display";
}

XObserver::~XObserver() {
    if (m_display) XCloseDisplay(m_display);
}

void XObserver::sync_gtk() { gdk_display_sync(gdk_display_get_default()); }

namespace {

// One X property as the server holds it; the bytes are freed with the value.
struct XProperty {
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, int (*)(void*)> data{nullptr, XFree};
};

XProperty read_property(Display* display, XWindowId window, const char* property, long length,
                        Atom type_wanted) {
    XProperty result;
    Atom type = None;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, length, False,
                           type_wanted, &type, &result.format, &result.count, &remaining,
                           &data) != Success)
        return {};
    result.data.reset(data);
    return result;
}

}  // namespace

std::vector<std::string> XObserver::atoms(XWindowId window, const char* property) const {
    std::vector<std::string> names;
    auto value = read_property(m_display, window, property, 1024, XA_ATOM);
    if (!value.data || value.format != 32) return names;
    const auto* list = reinterpret_cast<const Atom*>(value.data.get());
    for (unsigned long i = 0; i < value.count; ++i) {
        char* name = XGetAtomName(m_display, list[i]);
        names.emplace_back(name ? name : "");
        if (name) XFree(name);
    }
    return names;
}

std::optional<std::string> XObserver::text(XWindowId window, const char* property) const {
    auto value = read_property(m_display, window, property, 4096, AnyPropertyType);
    if (!value.data || value.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value.data.get()), value.count);
}

std::vector<long> XObserver::cardinals(XWindowId window, const char* property) const {
    auto value = read_property(m_display, window, property, 1024, AnyPropertyType);
    if (!value.data || value.format != 32) return {};
    const auto* list = reinterpret_cast<const long*>(value.data.get());
    return std::vector<long>(list, list + value.count);
}

XGeometry XObserver::geometry(XWindowId window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes)) return {};
    return {attributes.x,
            attributes.y,
            attributes.width,
            attributes.height,
            attributes.override_redirect == True,
            attributes.map_state == IsViewable};
}

int XObserver::input_rectangles(XWindowId window) const {
    int count = -1;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(m_display, window, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count;
}

bool XObserver::window_manager_running() const {
    return !cardinals(DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK").empty();
}

void XObserver::move_pointer(int x, int y) const {
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
}

void XObserver::press_button(unsigned button, bool down) const {
    XTestFakeButtonEvent(m_display, button, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

}  // namespace murmelo::test
