#include "platform/linux/webkit_window_operations.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/file_io.h"
#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/webkit_sandbox.h"

namespace murmelo::platform::webkit {
namespace {

constexpr std::string_view window_not_found = "window not found";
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

void serve_own_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& pages = *static_cast<const PageLookup*>(data);
    const auto file =
        page_bridge::own_page_file(own_page_base_url, webkit_uri_scheme_request_get_uri(request));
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

struct WindowOperations::Window {
    struct Press {
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };

    WindowOperations* operations = nullptr;
    std::uint64_t id = 0;
    WindowAttributes attributes;
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<GtkCssProvider> background;
    ToplevelPtr toplevel;
    std::unique_ptr<PageChannel> channel;
    std::shared_ptr<NavigationPolicy> navigation;
    bool click_through = false;
    std::optional<Press> press;
    std::optional<Attention> attention;
    std::uint64_t attention_generation = 0;

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        // The channel and the policy let go of the view first; a policy still deciding finds no
        // view and refuses.
        if (navigation) navigation->disconnect();
        channel.reset();
        for (gpointer object :
             {static_cast<gpointer>(view.get()), static_cast<gpointer>(toplevel.get())}) {
            if (object) g_signal_handlers_disconnect_by_data(object, this);
        }
        toplevel.reset();
    }

    GtkWindow* gtk_window() const { return GTK_WINDOW(toplevel.get()); }
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(toplevel.get())); }
    bool overlay() const { return attributes.kind == WindowKind::Overlay; }
};

WindowOperations::~WindowOperations() { m_windows.clear(); }

WindowOperations::WindowOperations(PageLookup pages, const WebViewOptions& options,
                                   page_bridge::UiThread ui)
    : m_ui(std::move(ui)), m_pages(std::move(pages)) {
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

WindowOperations::Window* WindowOperations::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Result<WindowOperations::Window*> WindowOperations::get(std::string_view label) const {
    if (Window* window = find(label)) return window;
    return Error{std::string(window_not_found)};
}

WindowOperations::Window* WindowOperations::find_by_id(std::uint64_t id) const {
    for (const auto& [label, window] : m_windows) {
        if (window->id == id) return window.get();
    }
    return nullptr;
}

template <typename Work>
void WindowOperations::later(std::uint64_t id, Work work) {
    post_idle([weak = weak_from_this(), id, work = std::move(work)]() mutable {
        auto operations = weak.lock();
        work(operations.get(), operations ? operations->find_by_id(id) : nullptr);
    });
}

Result<void> WindowOperations::create(const WindowAttributes& attributes) {
    if (attributes.label.empty()) return Error{"a window needs a label"};
    if (find(attributes.label))
        return Error{"a window labelled `" + attributes.label + "` exists already"};

    std::string address;
    std::string own_page_url;
    if (attributes.page.kind == PageSource::Kind::OwnPage) {
        const auto file = page_bridge::own_page_file(
            own_page_base_url, std::string(own_page_base_url) + attributes.page.location);
        if (!file || *file != attributes.page.location || !m_pages(*file))
            return Error{"no own page named `" + attributes.page.location + "`"};
        own_page_url = address = std::string(own_page_base_url) + *file;
    } else {
        if (!g_uri_is_valid(attributes.page.location.c_str(), G_URI_FLAGS_NONE, nullptr))
            return Error{"`" + attributes.page.location + "` is not an absolute URL"};
        address = attributes.page.location;
    }

    auto window = std::make_unique<Window>();
    window->operations = this;
    window->id = m_next_id++;
    window->attributes = attributes;

    // The page's world gets the invoke function before the window's own initialization script.
    window->content = adopt_object(webkit_user_content_manager_new());
    auto channel = PageChannel::attach(
        window->content.get(), attributes.label, [this] { return m_handler; }, m_ui);
    if (!channel) return Error{channel.error()};
    window->channel = std::move(*channel);
    if (!attributes.initialization_script.empty())
        add_top_frame_script(window->content.get(), attributes.initialization_script, nullptr);

    window->view = retain_object(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager",
                     window->content.get(), "settings", m_settings.get(), nullptr)));
    window->channel->set_view(window->view.get());
    GtkWidget* view = GTK_WIDGET(window->view.get());
    window->navigation = std::make_shared<NavigationPolicy>(
        NavigationPolicy::Handlers{attributes.navigation_policy, attributes.new_window_handler,
                                   attributes.document_ended},
        own_page_url);
    window->navigation->connect(window->view.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), window.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), window.get());
    g_signal_connect(view, "close", G_CALLBACK(on_page_close), window.get());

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

void WindowOperations::apply_inner_size(Window& window, LogicalSize size) const {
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

void WindowOperations::apply_background(Window& window, Rgba colour) const {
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

void WindowOperations::apply_click_through(Window& window, bool on) const {
    // An empty input shape lets every pointer event fall through to what lies below.
    RegionPtr empty(on ? cairo_region_create() : nullptr);
    gtk_widget_input_shape_combine_region(window.toplevel.get(), empty.get());
    window.click_through = on;
}

void WindowOperations::show_window(Window& window, bool take_focus) const {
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

Result<void> WindowOperations::destroy(std::string_view label) {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return Error{std::string(window_not_found)};
    // Out of the map first: signals raised while GTK tears the window down find no window.
    auto window = std::move(it->second);
    m_windows.erase(it);
    window.reset();
    return {};
}

Result<void> WindowOperations::show(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    show_window(**window, (*window)->attributes.focused);
    return {};
}

Result<void> WindowOperations::hide(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_widget_hide((*window)->toplevel.get());
    return {};
}

Result<void> WindowOperations::minimize(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_iconify((*window)->gtk_window());
    return {};
}

Result<void> WindowOperations::unminimize(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_deiconify((*window)->gtk_window());
    gtk_window_present_with_time((*window)->gtk_window(), user_time((*window)->toplevel.get()));
    return {};
}

Result<void> WindowOperations::focus(std::string_view label) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_present_with_time((*window)->gtk_window(), user_time((*window)->toplevel.get()));
    gtk_widget_grab_focus(GTK_WIDGET((*window)->view.get()));
    return {};
}

Result<bool> WindowOperations::is_visible(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return static_cast<bool>(gtk_widget_get_visible((*window)->toplevel.get()));
}

Result<bool> WindowOperations::is_focused(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return static_cast<bool>(gtk_window_is_active((*window)->gtk_window()));
}

Result<void> WindowOperations::set_inner_size(std::string_view label, LogicalSize size) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    apply_inner_size(**window, size);
    return {};
}

Result<void> WindowOperations::set_inner_size_physical(std::string_view label, PhysicalSize size) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const double scale = (*window)->scale();
    apply_inner_size(**window, {size.width / scale, size.height / scale});
    return {};
}

Result<void> WindowOperations::set_position(std::string_view label, LogicalPosition position) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_move((*window)->gtk_window(), to_gtk_coordinate(position.x),
                    to_gtk_coordinate(position.y));
    return {};
}

Result<void> WindowOperations::set_position_physical(std::string_view label,
                                                     PhysicalPosition position) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const double scale = (*window)->scale();
    gtk_window_move((*window)->gtk_window(), to_gtk_coordinate(position.x / scale),
                    to_gtk_coordinate(position.y / scale));
    return {};
}

Result<PhysicalPosition> WindowOperations::outer_position(std::string_view label) const {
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

Result<PhysicalSize> WindowOperations::outer_size(std::string_view label) const {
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

Result<PhysicalSize> WindowOperations::inner_size(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const int scale = (*window)->scale();
    int width = 0;
    int height = 0;
    gtk_window_get_size((*window)->gtk_window(), &width, &height);
    return PhysicalSize{to_physical_length(width, scale), to_physical_length(height, scale)};
}

Result<double> WindowOperations::scale_factor(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return static_cast<double>((*window)->scale());
}

Result<std::optional<Monitor>> WindowOperations::current_monitor(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    GdkWindow* native = gtk_widget_get_window((*window)->toplevel.get());
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(monitor));
}

Result<std::optional<Monitor>> WindowOperations::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(monitor));
}

Result<void> WindowOperations::set_always_on_top(std::string_view label, bool on) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    gtk_window_set_keep_above((*window)->gtk_window(), on);
    (*window)->attributes.always_on_top = on;
    return {};
}

Result<void> WindowOperations::request_attention(std::string_view label,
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
    post_timeout(informational_attention_time,
                 [weak = weak_from_this(), id = window.id, generation] {
                     auto operations = weak.lock();
                     Window* still = operations ? operations->find_by_id(id) : nullptr;
                     if (!still || still->attention_generation != generation) return;
                     still->attention.reset();
                     gtk_window_set_urgency_hint(still->gtk_window(), FALSE);
                 });
    return {};
}

Result<void> WindowOperations::set_click_through(std::string_view label, bool on) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    apply_click_through(**window, on);
    return {};
}

Result<bool> WindowOperations::is_click_through(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    return (*window)->click_through;
}

Result<void> WindowOperations::set_capture_excluded(std::string_view label, bool on) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    // Every X11 window can be read by any client of the display; there is nothing to switch on.
    if (on)
        return Error{
            "screen capture protection is not supported on X11: the X server cannot hide a window "
            "from screen captures or screen sharing"};
    return {};
}

Result<NativeWindowHandle> WindowOperations::native_handle(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    GdkWindow* native = gtk_widget_get_window((*window)->toplevel.get());
    if (!native || !GDK_IS_X11_WINDOW(native)) return Error{"the window has no X11 window"};
    return static_cast<NativeWindowHandle>(gdk_x11_window_get_xid(native));
}

Result<void> WindowOperations::eval(std::string_view label, std::string_view script) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    // No world name: the page's own world. No callback: nobody waits for the outcome.
    webkit_web_view_evaluate_javascript((*window)->view.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<void> WindowOperations::navigate(std::string_view label, std::string_view url) {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const std::string address(url);
    if (!(*window)->navigation->own_page_url().empty()) {
        const auto file = page_bridge::own_page_file(own_page_base_url, address);
        if (!file || !m_pages(*file))
            return Error{"a window showing an own page can only show own pages"};
        const std::string page = std::string(own_page_base_url) + *file;
        (*window)->navigation->set_own_page_url(page);
        webkit_web_view_load_uri((*window)->view.get(), page.c_str());
        return {};
    }
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr))
        return Error{"`" + address + "` is not an absolute URL"};
    webkit_web_view_load_uri((*window)->view.get(), address.c_str());
    return {};
}

Result<std::string> WindowOperations::current_url(std::string_view label) const {
    auto window = get(label);
    if (!window) return Error{window.error()};
    const char* uri = webkit_web_view_get_uri((*window)->view.get());
    return std::string(uri ? uri : "");
}

Result<void> WindowOperations::start_dragging(std::string_view label) {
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
    const Window::Press press = *(*window)->press;
    gtk_window_begin_move_drag((*window)->gtk_window(), 1,
                               static_cast<gint>(std::lround(press.x_root)),
                               static_cast<gint>(std::lround(press.y_root)), press.time);
    return {};
}

// Queued: the answer may destroy the window, whose signal is still being emitted.
void WindowOperations::request_close(Window& window) {
    later(window.id, [](WindowOperations* operations, Window* target) {
        if (!operations || !target) return;
        if (target->attributes.close_requested) {
            auto handler = target->attributes.close_requested;
            handler();
        } else if (target->attributes.closable) {
            const std::string label = target->attributes.label;
            (void)operations->destroy(label);
        }
    });
}

gboolean WindowOperations::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->operations->request_close(*window);
    return TRUE;
}

// A page's window.close() asks as the close button does: the window's handler decides, and a
// window the user cannot close stays.
void WindowOperations::on_page_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->operations->request_close(*window);
}

gboolean WindowOperations::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    auto* window = static_cast<Window*>(data);
    window->operations->later(window->id, [](WindowOperations* operations, Window* target) {
        if (!operations || !target || !target->attributes.escape_pressed) return;
        auto handler = target->attributes.escape_pressed;
        handler();
    });
    return TRUE;
}

// The press a page's drag request refers to; GTK needs its position and time to start the move.
gboolean WindowOperations::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event->button != 1) return FALSE;
    if (event->type == GDK_BUTTON_PRESS)
        window->press = Window::Press{event->x_root, event->y_root, event->time};
    else if (event->type == GDK_BUTTON_RELEASE)
        window->press.reset();
    return FALSE;
}

void WindowOperations::on_realize(GtkWidget* widget, gpointer data) {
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
}  // namespace murmelo::platform::webkit
