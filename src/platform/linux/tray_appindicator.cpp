#include "platform/linux/tray_appindicator.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/shared_library.h"

namespace murmelo::platform {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// libayatana-appindicator and the menu and indicator libraries it brings are loaded with the
// tray, after the main window has started loading its page, rather than with the program.
struct IndicatorLibrary {
    decltype(&app_indicator_new) create = nullptr;
    decltype(&app_indicator_set_title) set_title = nullptr;
    decltype(&app_indicator_set_icon_full) set_icon_full = nullptr;
    decltype(&app_indicator_set_menu) set_menu = nullptr;
    decltype(&app_indicator_set_status) set_status = nullptr;
};

Result<IndicatorLibrary> load_indicator_library() {
    constexpr const char* file_name = "libayatana-appindicator3.so.1";
    auto library = SharedLibrary::open(file_name);
    if (!library) return Error{"the tray icon cannot be shown: " + library.error()};
    IndicatorLibrary indicator;
    if (!library->find("app_indicator_new", indicator.create) ||
        !library->find("app_indicator_set_title", indicator.set_title) ||
        !library->find("app_indicator_set_icon_full", indicator.set_icon_full) ||
        !library->find("app_indicator_set_menu", indicator.set_menu) ||
        !library->find("app_indicator_set_status", indicator.set_status))
        return Error{std::string("the tray icon cannot be shown: ") + file_name +
                     " lacks the indicator functions"};
    // Its types stay registered with GLib for the rest of the process.
    library->keep_loaded();
    return indicator;
}

const Result<IndicatorLibrary>& indicator_library() {
    static const Result<IndicatorLibrary> library = load_indicator_library();
    return library;
}

// What signal handlers and the D-Bus filter reach; they hold it weakly, so nothing is
// delivered once the tray is gone.
struct Callbacks {
    std::function<void(const std::string&)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

template <typename T>
void delete_boxed(gpointer data) {
    std::unique_ptr<T> owned(static_cast<T*>(data));
}

struct ItemContext {
    std::weak_ptr<Callbacks> callbacks;
    std::string id;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
    // A host may send a click for an item it shows disabled; a disabled item does nothing.
    if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
    auto* context = static_cast<ItemContext*>(data);
    auto callbacks = context->callbacks.lock();
    if (!callbacks || !callbacks->on_menu) return;
    auto handler = callbacks->on_menu;
    std::string id = context->id;
    handler(id);
}

struct FilterContext {
    std::weak_ptr<Callbacks> callbacks;
    std::string path;
};

std::optional<MouseButton> activation_button(GDBusMessage* message, const std::string& path) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return std::nullopt;
    if (g_strcmp0(g_dbus_message_get_path(message), path.c_str()) != 0) return std::nullopt;
    const char* interface = g_dbus_message_get_interface(message);
    if (interface && std::strcmp(interface, item_interface) != 0) return std::nullopt;
    const char* member = g_dbus_message_get_member(message);
    if (g_strcmp0(member, "Activate") == 0) return MouseButton::Left;
    if (g_strcmp0(member, "SecondaryActivate") == 0 ||
        g_strcmp0(member, "XAyatanaSecondaryActivate") == 0)
        return MouseButton::Middle;
    return std::nullopt;
}

// Runs on GDBus's worker thread. Ayatana's item does not implement Activate and answers a
// host's primary click with an error; the call is answered here instead and the click handed
// to the UI thread. Taking SecondaryActivate too keeps both clicks on one path.
GDBusMessage* activation_filter(GDBusConnection* connection, GDBusMessage* message,
                                gboolean incoming, gpointer data) {
    if (!incoming) return message;
    auto* context = static_cast<FilterContext*>(data);
    auto button = activation_button(message, context->path);
    if (!button) return message;
    GObjectPtr<GDBusMessage> call(message);  // a filter that drops a message releases it
    if (!(g_dbus_message_get_flags(call.get()) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
        GObjectPtr<GDBusMessage> reply(g_dbus_message_new_method_reply(call.get()));
        g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                       nullptr, nullptr);
    }
    TrayIconEvent event{TrayIconEvent::Kind::Click, *button, ButtonState::Released};
    post_idle([callbacks = context->callbacks, event] {
        auto alive = callbacks.lock();
        if (!alive || !alive->on_icon) return;
        auto handler = alive->on_icon;
        handler(event);
    });
    return nullptr;
}

class AppIndicatorMenuItem final : public TrayMenuItem {
public:
    AppIndicatorMenuItem(std::shared_ptr<GtkWidget> item, std::thread::id ui_thread)
        : m_item(std::move(item)), m_ui_thread(ui_thread) {}

    // From another thread the change is posted to the UI thread and applied there.
    Result<void> set_enabled(bool enabled) override {
        if (std::this_thread::get_id() == m_ui_thread) {
            gtk_widget_set_sensitive(m_item.get(), enabled);
            return {};
        }
        post_idle([item = m_item, enabled] { gtk_widget_set_sensitive(item.get(), enabled); });
        return {};
    }

private:
    std::shared_ptr<GtkWidget> m_item;
    std::thread::id m_ui_thread;
};

}  // namespace

struct LinuxTray::Impl {
    std::thread::id ui_thread = std::this_thread::get_id();
    std::shared_ptr<Callbacks> callbacks;
    GObjectPtr<GtkWidget> menu;
    GObjectPtr<AppIndicator> indicator;
    GObjectPtr<GDBusConnection> bus;
    guint filter = 0;

    ~Impl() {
        if (bus && filter != 0) g_dbus_connection_remove_filter(bus.get(), filter);
        // The indicator unregisters its D-Bus objects when it goes away.
        indicator.reset();
        menu.reset();
    }
};

LinuxTray::LinuxTray() : m_impl(std::make_unique<Impl>()) {}

LinuxTray::~LinuxTray() = default;

std::string LinuxTray::item_object_path(std::string_view id) {
    std::string clean(id);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return !g_ascii_isalnum(c); }, '_');
    return "/org/ayatana/NotificationItem/" + clean;
}

Result<std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>>> LinuxTray::create(
    TrayDescription description) {
    if (m_impl->indicator) return make_error("the tray icon exists already");
    if (description.id.empty()) return make_error("the tray icon needs an identifier");
    if (!gdk_display_get_default()) return make_error("the tray menu needs a display");
    const auto& library = indicator_library();
    if (!library) return Error{library.error()};
    const IndicatorLibrary& ayatana = *library;
    std::set<std::string> ids;
    for (const auto& entry : description.menu) {
        if (!entry.id.empty() && !ids.insert(entry.id).second)
            return make_error("the tray menu has two items with the identifier " + entry.id);
    }

    auto callbacks = std::make_shared<Callbacks>();
    callbacks->on_menu = std::move(description.on_menu);
    callbacks->on_icon = std::move(description.on_icon);

    GObjectPtr<GtkWidget> menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>> items;
    for (const auto& entry : description.menu) {
        GtkWidget* widget = entry.id.empty() ? gtk_separator_menu_item_new()
                                             : gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(widget, entry.enabled);
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
        if (entry.id.empty()) continue;
        auto context = std::make_unique<ItemContext>(ItemContext{callbacks, entry.id});
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_item_activate), context.release(),
            [](gpointer data, GClosure*) { delete_boxed<ItemContext>(data); }, GConnectFlags{});
        // The application may drop its handle on any thread; GTK objects are released on the UI
        // thread.
        std::shared_ptr<GtkWidget> handle(GTK_WIDGET(g_object_ref(widget)),
                                          [ui_thread = m_impl->ui_thread](GtkWidget* item) {
                                              if (std::this_thread::get_id() == ui_thread)
                                                  g_object_unref(item);
                                              else
                                                  post_idle([item] { g_object_unref(item); });
                                          });
        items.emplace_back(
            entry.id, std::make_shared<AppIndicatorMenuItem>(std::move(handle), m_impl->ui_thread));
    }

    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr bus_error(raw_error);
    if (bus) {
        // Installed before the item exists on the bus, so no early click slips past it.
        auto context = std::make_unique<FilterContext>(
            FilterContext{callbacks, item_object_path(description.id)});
        m_impl->filter = g_dbus_connection_add_filter(
            bus.get(), activation_filter, context.release(), delete_boxed<FilterContext>);
        m_impl->bus = std::move(bus);
    }
    // Without a session bus the indicator only warns; the program still runs without a tray.

    // An empty icon name is what "no icon" looks like to a host; ayatana needs a non-null one.
    GObjectPtr<AppIndicator> indicator(ayatana.create(description.id.c_str(),
                                                      description.icon_path.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    ayatana.set_title(indicator.get(), description.tooltip.c_str());
    ayatana.set_icon_full(indicator.get(), description.icon_path.c_str(),
                          description.tooltip.c_str());
    ayatana.set_menu(indicator.get(), GTK_MENU(menu.get()));
    ayatana.set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

    m_impl->callbacks = std::move(callbacks);
    m_impl->menu = std::move(menu);
    m_impl->indicator = std::move(indicator);
    return items;
}

}  // namespace murmelo::platform
