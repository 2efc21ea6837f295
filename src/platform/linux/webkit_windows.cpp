#include "platform/linux/webkit_windows.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/file_io.h"
#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/webkit_page_scripts.h"
#include "platform/linux/webkit_sandbox.h"

namespace murmelo::platform {
namespace {

constexpr std::string_view window_not_found = "window not found";
constexpr std::string_view shut_down = "the window system has shut down";
constexpr LogicalSize default_inner_size{800, 600};
// About as long as Windows takes to flash a taskbar button four times.
constexpr std::chrono::milliseconds informational_attention_time{4000};

struct DestroyToplevel {
    void operator()(GtkWidget* widget) const {
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }
};
using ToplevelPtr = std::unique_ptr<GtkWidget, DestroyToplevel>;
using UserScriptPtr = ReleasedPtr<WebKitUserScript, webkit_user_script_unref>;
using ScriptReplyPtr = ReleasedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using RegionPtr = ReleasedPtr<cairo_region_t, cairo_region_destroy>;

int to_gtk_length(double logical) {
    if (!std::isfinite(logical)) return 1;
    return static_cast<int>(std::clamp(std::round(logical), 1.0, 1'000'000.0));
}

int to_gtk_coordinate(double logical) {
    if (!std::isfinite(logical)) return 0;
    return static_cast<int>(std::clamp(std::round(logical), -1'000'000.0, 1'000'000.0));
}

std::uint32_t to_physical_length(int logical, int scale) {
    return static_cast<std::uint32_t>(std::max(0, logical) * std::max(1, scale));
}

Monitor to_monitor(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle work_area{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    const char* model = gdk_monitor_get_model(monitor);
    Monitor result;
    result.name = model ? model : "";
    result.position = {geometry.x * scale, geometry.y * scale};
    result.size = {to_physical_length(geometry.width, scale),
                   to_physical_length(geometry.height, scale)};
    result.work_area_position = {work_area.x * scale, work_area.y * scale};
    result.work_area_size = {to_physical_length(work_area.width, scale),
                             to_physical_length(work_area.height, scale)};
    result.scale_factor = scale;
    return result;
}

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// Schemes whose top-level loads reach the response decision, where the main frame is known.
bool answered_by_response(const char* url) {
    const char* scheme = g_uri_peek_scheme(url);
    if (!scheme) return false;
    const std::string_view name(scheme);
    return name == "http" || name == "https" || name == "data" || name == "blob" || name == "about";
}

bool is_web_address(const char* url) {
    const char* scheme = g_uri_peek_scheme(url);
    return scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}

// The navigation decision does not say which frame navigates. A document without frames can
// only navigate itself, so there the policy can answer before any request leaves; once a page
// has had frames, the response decision (which knows the main frame) answers instead. Asked in
// the relay world, out of the page's reach; the flag sticks for the document's life.
constexpr const char* frameless_probe =
    "(() => { if (window.length > 0) self.__murmeloFramed = true; return !self.__murmeloFramed; })()";
// Without an answer by then, the navigation goes on and the response decision answers.
constexpr std::chrono::milliseconds frameless_probe_timeout{1000};

std::optional<std::string> own_page_file(std::string_view url) {
    if (!url.starts_with(own_page_base_url)) return std::nullopt;
    auto file = url.substr(own_page_base_url.size());
    file = file.substr(0, file.find_first_of("?#"));
    if (file.empty() || file.find_first_of("/\\%") != std::string_view::npos) return std::nullopt;
    return std::string(file);
}

std::string string_of_bytes(GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return data ? std::string(data, size) : std::string();
}

// "page address\ncommand\narguments", as the relay sends it.
std::optional<PageCall> read_page_call(JSCValue* message) {
    if (!jsc_value_is_string(message)) return std::nullopt;
    GBytesPtr bytes(jsc_value_to_string_as_bytes(message));
    if (!bytes) return std::nullopt;
    const std::string text = string_of_bytes(bytes.get());
    const auto first = text.find('\n');
    const auto second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos) return std::nullopt;
    return PageCall{{}, text.substr(0, first), text.substr(first + 1, second - first - 1),
                    text.substr(second + 1)};
}

void free_string(gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); }

// One page call's way back; used once, on the UI thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(retain_object(context)) {}

    void deliver(PageReply answer) {
        std::string_view kind = page_scripts::reply_json;
        if (answer.kind == PageReply::Kind::RawString)
            kind = page_scripts::reply_raw;
        else if (answer.kind == PageReply::Kind::Error)
            kind = page_scripts::reply_error;
        auto text = std::make_unique<std::string>(std::move(answer.text));
        if (!g_utf8_validate_len(text->data(), text->size(), nullptr)) {
            GCharPtr valid(g_utf8_make_valid(text->data(), static_cast<gssize>(text->size())));
            *text = valid.get();
        }
        // The string moves into the GBytes, so JavaScriptCore reads our buffer directly.
        const char* data = text->data();
        const gsize size = text->size();
        GBytesPtr bytes(g_bytes_new_with_free_func(data, size, free_string, text.release()));
        auto value = adopt_object(jsc_value_new_string_from_bytes(m_context.get(), bytes.get()));
        if (kind == page_scripts::reply_json) {
            webkit_script_message_reply_return_value(m_reply.get(), value.get());
            return;
        }
        const std::string kind_text(kind);
        auto pair =
            adopt_object(jsc_value_new_array(m_context.get(), G_TYPE_STRING, kind_text.c_str(),
                                             JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
        webkit_script_message_reply_return_value(m_reply.get(), pair.get());
    }

private:
    ScriptReplyPtr m_reply;
    GObjectPtr<JSCContext> m_context;
};

// Shared by every copy of a responder: the first call answers, later ones are dropped, and a
// responder dropped unanswered rejects the page's promise instead of leaving it pending.
class ReplyChannel {
public:
    ReplyChannel(std::unique_ptr<PendingReply> pending, std::thread::id ui_thread)
        : m_pending(std::move(pending)), m_ui_thread(ui_thread) {}
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel() { send(PageReply{PageReply::Kind::Error, "the command gave no reply"}); }

    void send(PageReply answer) {
        std::unique_ptr<PendingReply> pending;
        {
            std::lock_guard lock(m_mutex);
            pending = std::move(m_pending);
        }
        if (!pending) return;
        if (std::this_thread::get_id() == m_ui_thread) {
            pending->deliver(std::move(answer));
            return;
        }
        std::shared_ptr<PendingReply> shared(std::move(pending));
        post_idle(
            [shared, answer = std::move(answer)]() mutable { shared->deliver(std::move(answer)); });
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<PendingReply> m_pending;
    std::thread::id m_ui_thread;
};

void serve_own_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& pages = *static_cast<const PageLookup*>(data);
    const auto file = own_page_file(webkit_uri_scheme_request_get_uri(request));
    const auto page = file ? pages(*file) : std::nullopt;
    if (!page) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    GBytesPtr bytes(g_bytes_new(page->data(), page->size()));
    auto stream = adopt_object(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(page->size()),
                                     "text/html");
}

void free_page_lookup(gpointer data) {
    std::unique_ptr<PageLookup>(static_cast<PageLookup*>(data));
}

guint32 user_time(GtkWidget* widget) {
    const guint32 now = gtk_get_current_event_time();
    if (now != GDK_CURRENT_TIME) return now;
    GdkWindow* window = gtk_widget_get_window(widget);
    return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME;
}

}  // namespace

class LinuxWindowManager::Backend : public std::enable_shared_from_this<Backend> {
public:
    Backend(PageLookup pages, const WebViewOptions& options, std::thread::id ui_thread);
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    ~Backend() { m_windows.clear(); }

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
    struct Press {
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };

    struct Window {
        Backend* backend = nullptr;
        std::uint64_t id = 0;
        WindowAttributes attributes;
        std::string own_page_url;  // empty for a remote page
        GObjectPtr<WebKitUserContentManager> content;
        GObjectPtr<WebKitWebView> view;
        GObjectPtr<GtkCssProvider> background;
        ToplevelPtr toplevel;
        bool click_through = false;
        std::optional<Press> press;
        // A top-level navigation the policy allowed before its request went out; its response
        // is not asked about again.
        std::string allowed_navigation;
        std::optional<Attention> attention;
        std::uint64_t attention_generation = 0;

        Window() = default;
        Window(const Window&) = delete;
        Window& operator=(const Window&) = delete;
        ~Window();

        GtkWindow* gtk_window() const { return GTK_WINDOW(toplevel.get()); }
        int scale() const { return std::max(1, gtk_widget_get_scale_factor(toplevel.get())); }
        bool overlay() const { return attributes.kind == WindowKind::Overlay; }
    };

    Window* find(std::string_view label) const;
    Result<Window*> get(std::string_view label) const;
    Window* find_by_id(std::uint64_t id) const;
    // Runs `work(backend, window)` (each null once gone) on the UI thread after the current signal
    // handler, so application callbacks may destroy the window that raised the signal.
    template <typename Work>
    void later(std::uint64_t id, Work work);

    void add_user_script(WebKitUserContentManager* content, const std::string& source,
                         const char* world) const;
    void apply_inner_size(Window& window, LogicalSize size) const;
    void apply_background(Window& window, Rgba colour) const;
    void apply_click_through(Window& window, bool on) const;
    void show_window(Window& window, bool take_focus) const;
    void ask_navigation_policy(Window& window, NavigationRequest request,
                               GObjectPtr<WebKitPolicyDecision> decision);
    void decide_before_request(Window& window, NavigationRequest request,
                               WebKitPolicyDecision* decision);
    void report_document_end(Window& window, DocumentEnd why);

    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
    static void on_realize(GtkWidget* widget, gpointer data);

    std::thread::id m_ui_thread;
    const std::string m_relay_script = page_scripts::relay_script();
    const std::string m_invoke_script = page_scripts::invoke_script();
    PageLookup m_pages;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitSettings> m_settings;
    bool m_sandboxed = false;
    std::shared_ptr<const PageCallHandler> m_handler;
    std::uint64_t m_next_id = 1;
    // Last, so windows go before the context they use.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
};

LinuxWindowManager::Backend::Window::~Window() {
    for (gpointer object : {static_cast<gpointer>(content.get()), static_cast<gpointer>(view.get()),
                            static_cast<gpointer>(toplevel.get())}) {
        if (object) g_signal_handlers_disconnect_by_data(object, this);
    }
    toplevel.reset();
}

LinuxWindowManager::Backend::Backend(PageLookup pages, const WebViewOptions& options,
                                     std::thread::id ui_thread)
    : m_ui_thread(ui_thread), m_pages(std::move(pages)) {
    GObjectPtr<WebKitWebsiteDataManager> data;
    if (options.data_dir.empty()) {
        data = adopt_object(webkit_website_data_manager_new_ephemeral());
    } else {
        const std::string data_dir = (options.data_dir / "webkit").string();
        const std::string cache_dir = (options.data_dir / "webkit-cache").string();
        // WebKit would make these with the default mode, and its cookies and storage files
        // readable by everyone; made private first, nothing below them is reachable by others.
        for (const auto& dir : {data_dir, cache_dir}) {
            if (auto made = file_io::create_directories(dir); !made)
                std::fprintf(stderr, "murmelo: cannot make %s private: %s\n", dir.c_str(),
                             made.error().c_str());
        }
        data = adopt_object(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                            "base-cache-directory",
                                                            cache_dir.c_str(), nullptr));
        // Without this, cookies (the service's sign-in) last only as long as the process.
        const std::string cookie_file = (options.data_dir / "webkit" / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data.get()), cookie_file.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    m_context = adopt_object(webkit_web_context_new_with_website_data_manager(data.get()));

    // Must be decided before the first web process starts.
    m_sandboxed = options.sandbox && webkit_sandbox_check().has_value();
    webkit_web_context_set_sandbox_enabled(m_context.get(), m_sandboxed);

    const std::string scheme(own_page_scheme);
    auto lookup = std::make_unique<PageLookup>(m_pages);
    webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(), serve_own_page,
                                           lookup.release(), free_page_lookup);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    // Secure: the pages get a secure context. Local: remote pages cannot load or frame them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());

    m_settings = adopt_object(webkit_settings_new());
    // Only window.open calls that follow a click or key press reach the "create" signal; any
    // frame can call it, and the page's own calls to other sites go through the bridge instead.
    webkit_settings_set_javascript_can_open_windows_automatically(m_settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(m_settings.get(), FALSE);
    webkit_settings_set_default_charset(m_settings.get(), "utf-8");
}

LinuxWindowManager::Backend::Window* LinuxWindowManager::Backend::find(
    std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Result<LinuxWindowManager::Backend::Window*> LinuxWindowManager::Backend::get(
    std::string_view label) const {
    if (Window* window = find(label)) return window;
    return Error{std::string(window_not_found)};
}

LinuxWindowManager::Backend::Window* LinuxWindowManager::Backend::find_by_id(
    std::uint64_t id) const {
    for (const auto& [label, window] : m_windows) {
        if (window->id == id) return window.get();
    }
    return nullptr;
}

template <typename Work>
void LinuxWindowManager::Backend::later(std::uint64_t id, Work work) {
    post_idle([weak = weak_from_this(), id, work = std::move(work)]() mutable {
        auto backend = weak.lock();
        work(backend.get(), backend ? backend->find_by_id(id) : nullptr);
    });
}

void LinuxWindowManager::Backend::add_user_script(WebKitUserContentManager* content,
                                                  const std::string& source,
                                                  const char* world) const {
    UserScriptPtr script(
        world ? webkit_user_script_new_for_world(
                    source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

Result<void> LinuxWindowManager::Backend::create(const WindowAttributes& attributes) {
    if (attributes.label.empty()) return Error{"a window needs a label"};
    if (find(attributes.label))
        return Error{"a window labelled `" + attributes.label + "` exists already"};

    std::string address;
    std::string own_page_url;
    if (attributes.page.kind == PageSource::Kind::OwnPage) {
        const auto file = own_page_file(std::string(own_page_base_url) + attributes.page.location);
        if (!file || *file != attributes.page.location || !m_pages(*file))
            return Error{"no own page named `" + attributes.page.location + "`"};
        own_page_url = address = std::string(own_page_base_url) + *file;
    } else {
        if (!g_uri_is_valid(attributes.page.location.c_str(), G_URI_FLAGS_NONE, nullptr))
            return Error{"`" + attributes.page.location + "` is not an absolute URL"};
        address = attributes.page.location;
    }

    auto window = std::make_unique<Window>();
    window->backend = this;
    window->id = m_next_id++;
    window->attributes = attributes;
    window->own_page_url = own_page_url;

    // The handler lives in its own script world, where only our relay runs; the page's world
    // gets the invoke function (before the window's own initialization script) and no handler.
    window->content = adopt_object(webkit_user_content_manager_new());
    const std::string handler(page_scripts::handler_name);
    const std::string world(page_scripts::relay_world);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(window->content.get(), signal.c_str(), G_CALLBACK(on_page_message),
                     window.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            window->content.get(), handler.c_str(), world.c_str()))
        return Error{"the page bridge cannot be set up"};
    add_user_script(window->content.get(), m_relay_script, world.c_str());
    add_user_script(window->content.get(), m_invoke_script, nullptr);
    if (!attributes.initialization_script.empty())
        add_user_script(window->content.get(), attributes.initialization_script, nullptr);

    window->view = retain_object(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager",
                     window->content.get(), "settings", m_settings.get(), nullptr)));
    GtkWidget* view = GTK_WIDGET(window->view.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), window.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     window.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), window.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), window.get());

    // A popup is override-redirect: no window manager moves, decorates or stacks it.
    GtkWidget* toplevel =
        gtk_window_new(window->overlay() ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    window->toplevel = ToplevelPtr(GTK_WIDGET(g_object_ref(toplevel)));
    GtkWindow* gtk_window = window->gtk_window();
    g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), window.get());
    // Before the window's own handler, which hands keys to the web view.
    if (attributes.escape_pressed)
        g_signal_connect(toplevel, "key-press-event", G_CALLBACK(on_key_press), window.get());
    g_signal_connect_after(toplevel, "realize", G_CALLBACK(on_realize), window.get());

    gtk_window_set_title(gtk_window, attributes.title.c_str());
    apply_inner_size(*window, attributes.inner_size.value_or(default_inner_size));
    if (attributes.centered)
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    else if (attributes.position)
        gtk_window_move(gtk_window, to_gtk_coordinate(attributes.position->x),
                        to_gtk_coordinate(attributes.position->y));
    gtk_window_set_decorated(gtk_window, attributes.decorations);
    gtk_window_set_deletable(gtk_window, attributes.closable);
    gtk_window_set_keep_above(gtk_window, attributes.always_on_top);
    gtk_window_set_focus_on_map(gtk_window, attributes.focused);
    gtk_window_set_accept_focus(gtk_window, attributes.focusable && !window->overlay());
    gtk_window_set_skip_taskbar_hint(gtk_window, attributes.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, attributes.skip_taskbar);
    if (attributes.background) apply_background(*window, *attributes.background);
    if (window->overlay()) apply_click_through(*window, true);

    gtk_container_add(GTK_CONTAINER(toplevel), view);
    gtk_widget_show(view);
    if (attributes.focused) gtk_widget_grab_focus(view);
    // Realized at once so that hidden windows have their X window (native handle, monitor).
    gtk_widget_realize(toplevel);
    webkit_web_view_load_uri(window->view.get(), address.c_str());

    Window& added = *window;
    m_windows.emplace(attributes.label, std::move(window));
    if (attributes.visible) show_window(added, attributes.focused);
    return {};
}

void LinuxWindowManager::Backend::apply_inner_size(Window& window, LogicalSize size) const {
    const int width = to_gtk_length(size.width);
    const int height = to_gtk_length(size.height);
    // GTK pins a window it calls non-resizable to its child's natural size, and a web view's
    // natural size is its page's, so such a window never shrinks. Fixed sizes and minimums are
    // size hints instead, which is also what the window manager goes by.
    GdkGeometry hints{};
    int mask = 0;
    if (!window.attributes.resizable) {
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (window.attributes.min_inner_size) {
        hints.min_width = to_gtk_length(window.attributes.min_inner_size->width);
        hints.min_height = to_gtk_length(window.attributes.min_inner_size->height);
        mask = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(window.gtk_window(), nullptr, &hints,
                                  static_cast<GdkWindowHints>(mask));
    gtk_window_set_default_size(window.gtk_window(), width, height);
    gtk_window_resize(window.gtk_window(), width, height);
}

void LinuxWindowManager::Backend::apply_background(Window& window, Rgba colour) const {
    const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
    webkit_web_view_set_background_color(window.view.get(), &rgba);

    GtkWidget* toplevel = window.toplevel.get();
    if (colour.a < 255) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(toplevel)))
            gtk_widget_set_visual(toplevel, visual);
    }
    // CSS numbers need a '.' whatever the locale says.
    char alpha[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(alpha, sizeof alpha, "%.4f", rgba.alpha);
    const std::string css = "* { background-color: rgba(" + std::to_string(colour.r) + "," +
                            std::to_string(colour.g) + "," + std::to_string(colour.b) + "," +
                            alpha + "); background-image: none; }";
    window.background = adopt_object(gtk_css_provider_new());
    gtk_css_provider_load_from_data(window.background.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel),
                                   GTK_STYLE_PROVIDER(window.background.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void LinuxWindowManager::Backend::apply_click_through(Window& window, bool on) const {
    // An empty input shape lets every pointer event fall through to what lies below.
    RegionPtr empty(on ? cairo_region_create() : nullptr);
    gtk_widget_input_shape_combine_region(window.toplevel.get(), empty.get());
    window.click_through = on;
}

void LinuxWindowManager::Backend::show_window(Window& window, bool take_focus) const {
    GtkWidget* toplevel = window.toplevel.get();
    gtk_widget_show(toplevel);
    if (window.overlay()) {
        gdk_window_raise(gtk_widget_get_window(toplevel));
        return;
    }
    if (take_focus) {
        gtk_window_present_with_time(window.gtk_window(), user_time(toplevel));
        gtk_widget_grab_focus(GTK_WIDGET(window.view.get()));
    }
}

Result<void> LinuxWindowManager::Backend::destroy(std::string_view label) {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return Error{std::string(window_not_found)};
    // Out of the map first: signals raised while GTK tears the window down find no window.
    auto window = std::move(it->second);
    m_windows.erase(it);
    window.reset();
    return {};
}

Result<void> LinuxWindowManager::Backend::show(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    show_window(**window, (*window)->attributes.focused);
    return {};
}

Result<void> LinuxWindowManager::Backend::hide(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_widget_hide((*window)->toplevel.get());
    return {};
}

Result<void> LinuxWindowManager::Backend::minimize(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_iconify((*window)->gtk_window());
    return {};
}

Result<void> LinuxWindowManager::Backend::unminimize(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_deiconify((*window)->gtk_window());
    gtk_window_present_with_time((*window)->gtk_window(), user_time((*window)->toplevel.get()));
    return {};
}

Result<void> LinuxWindowManager::Backend::focus(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_present_with_time((*window)->gtk_window(), user_time((*window)->toplevel.get()));
    gtk_widget_grab_focus(GTK_WIDGET((*window)->view.get()));
    return {};
}

Result<bool> LinuxWindowManager::Backend::is_visible(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return static_cast<bool>(gtk_widget_get_visible((*window)->toplevel.get()));
}

Result<bool> LinuxWindowManager::Backend::is_focused(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return static_cast<bool>(gtk_window_is_active((*window)->gtk_window()));
}

Result<void> LinuxWindowManager::Backend::set_inner_size(std::string_view label, LogicalSize size) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    apply_inner_size(**window, size);
    return {};
}

Result<void> LinuxWindowManager::Backend::set_inner_size_physical(std::string_view label,
                                                                  PhysicalSize size) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const double scale = (*window)->scale();
    apply_inner_size(**window, {size.width / scale, size.height / scale});
    return {};
}

Result<void> LinuxWindowManager::Backend::set_position(std::string_view label,
                                                       LogicalPosition position) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_move((*window)->gtk_window(), to_gtk_coordinate(position.x),
                    to_gtk_coordinate(position.y));
    return {};
}

Result<void> LinuxWindowManager::Backend::set_position_physical(std::string_view label,
                                                                PhysicalPosition position) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const double scale = (*window)->scale();
    gtk_window_move((*window)->gtk_window(), to_gtk_coordinate(position.x / scale),
                    to_gtk_coordinate(position.y / scale));
    return {};
}

Result<PhysicalPosition> LinuxWindowManager::Backend::outer_position(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const int scale = (*window)->scale();
    GtkWidget* toplevel = (*window)->toplevel.get();
    if (!gtk_widget_get_mapped(toplevel)) {
        // Not on screen yet: where GTK will ask for it to go.
        int x = 0;
        int y = 0;
        gtk_window_get_position((*window)->gtk_window(), &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(toplevel), &frame);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
}

Result<PhysicalSize> LinuxWindowManager::Backend::outer_size(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    GtkWidget* toplevel = (*window)->toplevel.get();
    if (!gtk_widget_get_mapped(toplevel)) return inner_size(label);
    const int scale = (*window)->scale();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(toplevel), &frame);
    return PhysicalSize{to_physical_length(frame.width, scale),
                        to_physical_length(frame.height, scale)};
}

Result<PhysicalSize> LinuxWindowManager::Backend::inner_size(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const int scale = (*window)->scale();
    int width = 0;
    int height = 0;
    gtk_window_get_size((*window)->gtk_window(), &width, &height);
    return PhysicalSize{to_physical_length(width, scale), to_physical_length(height, scale)};
}

Result<double> LinuxWindowManager::Backend::scale_factor(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return static_cast<double>((*window)->scale());
}

Result<std::optional<Monitor>> LinuxWindowManager::Backend::current_monitor(
    std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    GdkWindow* native = gtk_widget_get_window((*window)->toplevel.get());
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(monitor));
}

Result<std::optional<Monitor>> LinuxWindowManager::Backend::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(monitor));
}

Result<void> LinuxWindowManager::Backend::set_always_on_top(std::string_view label, bool on) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_set_keep_above((*window)->gtk_window(), on);
    (*window)->attributes.always_on_top = on;
    return {};
}

Result<void> LinuxWindowManager::Backend::request_attention(std::string_view label,
                                                            std::optional<Attention> kind) {
    auto found = get(label);
    if (!found) return Error{found.error()};
    Window& window = **found;
    // A brief request must not end a lasting one early.
    if (kind == Attention::Informational && window.attention == Attention::Critical) return {};
    window.attention = kind;
    const std::uint64_t generation = ++window.attention_generation;
    // X11 knows one urgency hint; how it shows (flashing, a badge) is the desktop's choice.
    gtk_window_set_urgency_hint(window.gtk_window(), kind.has_value());
    if (kind != Attention::Informational) return {};
    // A brief request flashes a few times and stops by itself, so the hint is withdrawn later.
    post_timeout(informational_attention_time, [weak = weak_from_this(), id = window.id, generation] {
        auto backend = weak.lock();
        Window* still = backend ? backend->find_by_id(id) : nullptr;
        if (!still || still->attention_generation != generation) return;
        still->attention.reset();
        gtk_window_set_urgency_hint(still->gtk_window(), FALSE);
    });
    return {};
}

Result<void> LinuxWindowManager::Backend::set_click_through(std::string_view label, bool on) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    apply_click_through(**window, on);
    return {};
}

Result<bool> LinuxWindowManager::Backend::is_click_through(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return (*window)->click_through;
}

Result<void> LinuxWindowManager::Backend::set_capture_excluded(std::string_view label, bool on) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    // Every X11 window can be read by any client of the display; there is nothing to switch on.
    if (on)
        return Error{
            "screen capture protection is not supported on X11: the X server cannot hide a window "
            "from screen captures or screen sharing"};
    return {};
}

Result<NativeWindowHandle> LinuxWindowManager::Backend::native_handle(
    std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    GdkWindow* native = gtk_widget_get_window((*window)->toplevel.get());
    if (!native || !GDK_IS_X11_WINDOW(native)) return Error{"the window has no X11 window"};
    return static_cast<NativeWindowHandle>(gdk_x11_window_get_xid(native));
}

Result<void> LinuxWindowManager::Backend::eval(std::string_view label, std::string_view script) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    // No world name: the page's own world. No callback: nobody waits for the outcome.
    webkit_web_view_evaluate_javascript((*window)->view.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<void> LinuxWindowManager::Backend::navigate(std::string_view label, std::string_view url) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const std::string address(url);
    if (!(*window)->own_page_url.empty()) {
        const auto file = own_page_file(address);
        if (!file || !m_pages(*file))
            return Error{"a window showing an own page can only show own pages"};
        (*window)->own_page_url = std::string(own_page_base_url) + *file;
        webkit_web_view_load_uri((*window)->view.get(), (*window)->own_page_url.c_str());
        return {};
    }
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr))
        return Error{"`" + address + "` is not an absolute URL"};
    webkit_web_view_load_uri((*window)->view.get(), address.c_str());
    return {};
}

Result<std::string> LinuxWindowManager::Backend::current_url(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const char* uri = webkit_web_view_get_uri((*window)->view.get());
    return std::string(uri ? uri : "");
}

Result<void> LinuxWindowManager::Backend::start_dragging(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    GtkWidget* toplevel = (*window)->toplevel.get();
    GdkWindow* native = gtk_widget_get_window(toplevel);
    if (!gtk_widget_get_mapped(toplevel) || !native || !(*window)->press)
        return Error{"no mouse button is held on the window"};
    // The page's call arrives after its mousedown; the button must still be down now.
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(native)));
    GdkModifierType state{};
    gdk_window_get_device_position(native, pointer, nullptr, nullptr, &state);
    if (!(state & GDK_BUTTON1_MASK)) return Error{"no mouse button is held on the window"};
    const Press press = *(*window)->press;
    gtk_window_begin_move_drag((*window)->gtk_window(), 1,
                               static_cast<gint>(std::lround(press.x_root)),
                               static_cast<gint>(std::lround(press.y_root)), press.time);
    return {};
}

void LinuxWindowManager::Backend::ask_navigation_policy(Window& window, NavigationRequest request,
                                                        GObjectPtr<WebKitPolicyDecision> decision) {
    std::shared_ptr<WebKitPolicyDecision> pending = std::move(decision);
    later(window.id, [request = std::move(request), pending](Backend*, Window* target) {
        if (!target) {
            if (pending) webkit_policy_decision_ignore(pending.get());
            return;
        }
        auto policy = target->attributes.navigation_policy;
        const NavigationDecision verdict = policy ? policy(request) : NavigationDecision::Allow;
        if (!pending) return;
        // The default handler's rule for what an allowed response does, minus downloads.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(pending.get());
        if (verdict == NavigationDecision::Allow &&
            webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(pending.get());
        else
            webkit_policy_decision_ignore(pending.get());
    });
}

void LinuxWindowManager::Backend::decide_before_request(Window& window, NavigationRequest request,
                                                        WebKitPolicyDecision* decision) {
    struct HeldNavigation {
        std::weak_ptr<Backend> backend;
        std::uint64_t window_id = 0;
        NavigationRequest request;
        GObjectPtr<WebKitPolicyDecision> decision;
        bool settled = false;  // by the probe's answer or by the time-out, whichever comes first
    };
    auto held = std::make_shared<HeldNavigation>(
        HeldNavigation{weak_from_this(), window.id, std::move(request), retain_object(decision)});
    post_timeout(frameless_probe_timeout, [held] {
        if (held->settled) return;
        held->settled = true;
        webkit_policy_decision_use(held->decision.get());
    });
    auto on_answer = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<HeldNavigation>> owner(
            static_cast<std::shared_ptr<HeldNavigation>*>(data));
        HeldNavigation& pending = **owner;
        GError* raw_error = nullptr;
        auto value = adopt_object(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (pending.settled) return;
        pending.settled = true;
        const bool frameless =
            value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
        auto backend = pending.backend.lock();
        Window* target = backend ? backend->find_by_id(pending.window_id) : nullptr;
        if (!frameless || !target || !target->attributes.navigation_policy) {
            webkit_policy_decision_use(pending.decision.get());
            return;
        }
        auto policy = target->attributes.navigation_policy;
        // The policy may destroy the window; look it up again afterwards.
        const NavigationDecision verdict = policy(pending.request);
        target = backend->find_by_id(pending.window_id);
        if (verdict == NavigationDecision::Allow && target) {
            target->allowed_navigation = pending.request.url;
            webkit_policy_decision_use(pending.decision.get());
        } else {
            webkit_policy_decision_ignore(pending.decision.get());
        }
    };
    const std::string world(page_scripts::relay_world);
    auto owner = std::make_unique<std::shared_ptr<HeldNavigation>>(std::move(held));
    webkit_web_view_evaluate_javascript(window.view.get(), frameless_probe, -1, world.c_str(),
                                        nullptr, nullptr, on_answer, owner.release());
}

gboolean LinuxWindowManager::Backend::on_page_message(WebKitUserContentManager*, JSCValue* message,
                                                      WebKitScriptMessageReply* reply,
                                                      gpointer data) {
    auto* window = static_cast<Window*>(data);
    Backend& backend = *window->backend;
    auto channel = std::make_shared<ReplyChannel>(
        std::make_unique<PendingReply>(reply, jsc_value_get_context(message)), backend.m_ui_thread);
    std::function<void(PageReply)> respond = [channel](PageReply answer) {
        channel->send(std::move(answer));
    };
    channel.reset();

    auto call = read_page_call(message);
    if (!call) {
        respond(PageReply{PageReply::Kind::Error, "malformed call"});
        return TRUE;
    }
    call->window_label = window->attributes.label;
    // Copied: the handler may replace itself or destroy this window while it runs.
    auto handler = backend.m_handler;
    if (!handler || !*handler) {
        respond(PageReply{PageReply::Kind::Error, "no command handler"});
        return TRUE;
    }
    // The handler may also destroy this window; the web view of this signal outlives the call.
    auto view = retain_object(window->view.get());
    (*handler)(std::move(*call), std::move(respond));
    return TRUE;
}

gboolean LinuxWindowManager::Backend::on_decide_policy(WebKitWebView*,
                                                       WebKitPolicyDecision* decision,
                                                       WebKitPolicyDecisionType type,
                                                       gpointer data) {
    auto* window = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Raised for frames too, without saying which frame.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* url =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const bool gesture = webkit_navigation_action_is_user_gesture(action);
            if (!window->own_page_url.empty()) {
                if (url && without_fragment(url) == without_fragment(window->own_page_url))
                    return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (url && answered_by_response(url)) {
                if (!window->attributes.navigation_policy || !is_web_address(url)) return FALSE;
                window->backend->decide_before_request(*window, {url, gesture}, decision);
                return TRUE;
            }
            // mailto:, tel: and the like never get a response: refuse here and let the policy act.
            webkit_policy_decision_ignore(decision);
            if (url && window->attributes.navigation_policy)
                window->backend->ask_navigation_policy(*window, {url, gesture}, nullptr);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Passed on to "create", which window.open reaches directly.
            return FALSE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!window->own_page_url.empty() || !window->attributes.navigation_policy ||
                !webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const char* url =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (url && !window->allowed_navigation.empty() && window->allowed_navigation == url) {
                window->allowed_navigation.clear();
                if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // Decided asynchronously so that the policy never runs inside WebKit's signal. The
            // response does not say whether a gesture started the load.
            window->backend->ask_navigation_policy(*window, {url ? url : "", false},
                                                   retain_object(decision));
            return TRUE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* LinuxWindowManager::Backend::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                                  gpointer data) {
    auto* window = static_cast<Window*>(data);
    const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request{url ? url : "",
                              static_cast<bool>(webkit_navigation_action_is_user_gesture(action))};
    window->backend->later(window->id, [request = std::move(request)](Backend*, Window* target) {
        if (!target || !target->attributes.new_window_handler) return;
        auto handler = target->attributes.new_window_handler;
        handler(request);
    });
    return nullptr;
}

void LinuxWindowManager::Backend::report_document_end(Window& window, DocumentEnd why) {
    later(window.id, [why](Backend*, Window* target) {
        if (!target || !target->attributes.document_ended) return;
        auto handler = target->attributes.document_ended;
        handler(why);
    });
}

// Committed: the new top-level document replaces the old one. Fragment and history changes
// stay in the same document and raise no load events.
void LinuxWindowManager::Backend::on_load_changed(WebKitWebView*, WebKitLoadEvent event,
                                                  gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        window->backend->report_document_end(*window, DocumentEnd::Replaced);
}

void LinuxWindowManager::Backend::on_web_process_terminated(WebKitWebView*,
                                                            WebKitWebProcessTerminationReason,
                                                            gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->backend->report_document_end(*window, DocumentEnd::ContentProcessGone);
}

gboolean LinuxWindowManager::Backend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->backend->later(window->id, [](Backend* backend, Window* target) {
        if (!backend || !target) return;
        if (target->attributes.close_requested) {
            auto handler = target->attributes.close_requested;
            handler();
        } else if (target->attributes.closable) {
            const std::string label = target->attributes.label;
            (void)backend->destroy(label);
        }
    });
    return TRUE;
}

gboolean LinuxWindowManager::Backend::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    auto* window = static_cast<Window*>(data);
    window->backend->later(window->id, [](Backend* backend, Window* target) {
        if (!backend || !target || !target->attributes.escape_pressed) return;
        auto handler = target->attributes.escape_pressed;
        handler();
    });
    return TRUE;
}

// The press a page's drag request refers to; GTK needs its position and time to start the move.
gboolean LinuxWindowManager::Backend::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event->button != 1) return FALSE;
    if (event->type == GDK_BUTTON_PRESS)
        window->press = Press{event->x_root, event->y_root, event->time};
    else if (event->type == GDK_BUTTON_RELEASE)
        window->press.reset();
    return FALSE;
}

void LinuxWindowManager::Backend::on_realize(GtkWidget* widget, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->overlay()) return;
    // Motif hints: the frame buttons and menu entries a window manager offers. Many window
    // managers honour them (openbox, xfwm4, mutter for close); none has to.
    const WindowAttributes& attributes = window->attributes;
    int functions = GDK_FUNC_MOVE;
    if (attributes.resizable) functions |= GDK_FUNC_RESIZE;
    if (attributes.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (attributes.maximizable && attributes.resizable) functions |= GDK_FUNC_MAXIMIZE;
    if (attributes.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

template <typename R, typename Work>
R LinuxWindowManager::on_ui(Work work, R fallback) const {
    std::weak_ptr<Backend> weak = m_backend;
    auto run = [weak, work = std::move(work), fallback]() mutable -> R {
        auto backend = weak.lock();
        return backend ? work(*backend) : fallback;
    };
    return call_on_ui<R>(std::this_thread::get_id() == m_ui_thread, std::move(run),
                         std::move(fallback));
}

namespace {

Error gone() { return Error{std::string(shut_down)}; }

}  // namespace

LinuxWindowManager::LinuxWindowManager(PageLookup pages, WebViewOptions options)
    : m_ui_thread(std::this_thread::get_id()),
      m_backend(std::make_shared<Backend>(std::move(pages), options, m_ui_thread)) {}

LinuxWindowManager::~LinuxWindowManager() = default;

bool LinuxWindowManager::sandboxed() const { return m_backend->sandboxed(); }

void LinuxWindowManager::set_page_call_handler(PageCallHandler handler) {
    on_ui<bool>(
        [handler = std::move(handler)](Backend& backend) mutable {
            backend.set_page_call_handler(std::move(handler));
            return true;
        },
        false);
}

Result<void> LinuxWindowManager::create(const WindowAttributes& attributes) {
    return on_ui<Result<void>>(
        [attributes](Backend& backend) { return backend.create(attributes); }, gone());
}

bool LinuxWindowManager::exists(std::string_view label) const {
    return on_ui<bool>(
        [label = std::string(label)](Backend& backend) { return backend.exists(label); }, false);
}

Result<void> LinuxWindowManager::destroy(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.destroy(label); }, gone());
}

Result<void> LinuxWindowManager::show(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.show(label); }, gone());
}

Result<void> LinuxWindowManager::hide(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.hide(label); }, gone());
}

Result<void> LinuxWindowManager::minimize(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.minimize(label); }, gone());
}

Result<void> LinuxWindowManager::unminimize(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.unminimize(label); },
        gone());
}

Result<void> LinuxWindowManager::focus(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.focus(label); }, gone());
}

Result<bool> LinuxWindowManager::is_visible(std::string_view label) const {
    return on_ui<Result<bool>>(
        [label = std::string(label)](Backend& backend) { return backend.is_visible(label); },
        gone());
}

Result<bool> LinuxWindowManager::is_focused(std::string_view label) const {
    return on_ui<Result<bool>>(
        [label = std::string(label)](Backend& backend) { return backend.is_focused(label); },
        gone());
}

Result<void> LinuxWindowManager::set_inner_size(std::string_view label, LogicalSize size) {
    return on_ui<Result<void>>(
        [label = std::string(label), size](Backend& backend) {
            return backend.set_inner_size(label, size);
        },
        gone());
}

Result<void> LinuxWindowManager::set_inner_size_physical(std::string_view label,
                                                         PhysicalSize size) {
    return on_ui<Result<void>>(
        [label = std::string(label), size](Backend& backend) {
            return backend.set_inner_size_physical(label, size);
        },
        gone());
}

Result<void> LinuxWindowManager::set_position(std::string_view label, LogicalPosition position) {
    return on_ui<Result<void>>(
        [label = std::string(label), position](Backend& backend) {
            return backend.set_position(label, position);
        },
        gone());
}

Result<void> LinuxWindowManager::set_position_physical(std::string_view label,
                                                       PhysicalPosition position) {
    return on_ui<Result<void>>(
        [label = std::string(label), position](Backend& backend) {
            return backend.set_position_physical(label, position);
        },
        gone());
}

Result<PhysicalPosition> LinuxWindowManager::outer_position(std::string_view label) const {
    return on_ui<Result<PhysicalPosition>>(
        [label = std::string(label)](Backend& backend) { return backend.outer_position(label); },
        gone());
}

Result<PhysicalSize> LinuxWindowManager::outer_size(std::string_view label) const {
    return on_ui<Result<PhysicalSize>>(
        [label = std::string(label)](Backend& backend) { return backend.outer_size(label); },
        gone());
}

Result<PhysicalSize> LinuxWindowManager::inner_size(std::string_view label) const {
    return on_ui<Result<PhysicalSize>>(
        [label = std::string(label)](Backend& backend) { return backend.inner_size(label); },
        gone());
}

Result<double> LinuxWindowManager::scale_factor(std::string_view label) const {
    return on_ui<Result<double>>(
        [label = std::string(label)](Backend& backend) { return backend.scale_factor(label); },
        gone());
}

Result<std::optional<Monitor>> LinuxWindowManager::current_monitor(std::string_view label) const {
    return on_ui<Result<std::optional<Monitor>>>(
        [label = std::string(label)](Backend& backend) { return backend.current_monitor(label); },
        gone());
}

Result<std::optional<Monitor>> LinuxWindowManager::primary_monitor() const {
    return on_ui<Result<std::optional<Monitor>>>(
        [](Backend& backend) { return backend.primary_monitor(); }, gone());
}

Result<void> LinuxWindowManager::set_always_on_top(std::string_view label, bool on) {
    return on_ui<Result<void>>(
        [label = std::string(label), on](Backend& backend) {
            return backend.set_always_on_top(label, on);
        },
        gone());
}

Result<void> LinuxWindowManager::request_attention(std::string_view label,
                                                   std::optional<Attention> kind) {
    return on_ui<Result<void>>(
        [label = std::string(label), kind](Backend& backend) {
            return backend.request_attention(label, kind);
        },
        gone());
}

Result<void> LinuxWindowManager::set_click_through(std::string_view label, bool on) {
    return on_ui<Result<void>>(
        [label = std::string(label), on](Backend& backend) {
            return backend.set_click_through(label, on);
        },
        gone());
}

Result<bool> LinuxWindowManager::is_click_through(std::string_view label) const {
    return on_ui<Result<bool>>(
        [label = std::string(label)](Backend& backend) { return backend.is_click_through(label); },
        gone());
}

Result<void> LinuxWindowManager::set_capture_excluded(std::string_view label, bool on) {
    return on_ui<Result<void>>(
        [label = std::string(label), on](Backend& backend) {
            return backend.set_capture_excluded(label, on);
        },
        gone());
}

Result<NativeWindowHandle> LinuxWindowManager::native_handle(std::string_view label) const {
    return on_ui<Result<NativeWindowHandle>>(
        [label = std::string(label)](Backend& backend) { return backend.native_handle(label); },
        gone());
}

Result<void> LinuxWindowManager::eval(std::string_view label, std::string_view script) {
    return on_ui<Result<void>>([label = std::string(label), script = std::string(script)](
                                   Backend& backend) { return backend.eval(label, script); },
                               gone());
}

Result<void> LinuxWindowManager::navigate(std::string_view label, std::string_view url) {
    return on_ui<Result<void>>([label = std::string(label), url = std::string(url)](
                                   Backend& backend) { return backend.navigate(label, url); },
                               gone());
}

Result<std::string> LinuxWindowManager::current_url(std::string_view label) const {
    return on_ui<Result<std::string>>(
        [label = std::string(label)](Backend& backend) { return backend.current_url(label); },
        gone());
}

Result<void> LinuxWindowManager::start_dragging(std::string_view label) {
    return on_ui<Result<void>>(
        [label = std::string(label)](Backend& backend) { return backend.start_dragging(label); },
        gone());
}

}  // namespace murmelo::platform
