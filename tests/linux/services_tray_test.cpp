// The tray seen from the bus, the way a panel sees it: a StatusNotifierWatcher written here
// takes the item's registration; the test then reads the item's properties, reads and clicks
// its menu through com.canonical.dbusmenu, and sends the item's Activate calls.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "linux/services_test_support.h"
#include "platform/linux/tray_appindicator.h"
#include "unit/temp_dir.h"

namespace murmelo::platform {
namespace {

using testing_support::GErrorPtr;
using testing_support::GObjectPtr;
using testing_support::GVariantPtr;
using testing_support::iterate_until;
using testing_support::TempDir;

constexpr const char* watcher_xml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

GObjectPtr<GDBusConnection> private_session_connection() {
    GError* raw = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!address) {
        ADD_FAILURE() << (error ? error->message : "no session bus");
        return nullptr;
    }
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    EXPECT_TRUE(connection) << (error ? error->message : "");
    return connection;
}

// A panel's side of the StatusNotifierItem protocol, on its own bus connection.
class Watcher {
public:
    struct Registration {
        std::string sender;
        std::string service;
    };

    Watcher() : m_connection(private_session_connection()) {
        GError* raw = nullptr;
        m_node.reset(g_dbus_node_info_new_for_xml(watcher_xml, &raw));
        GErrorPtr error(raw);
        static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
        m_object =
            g_dbus_connection_register_object(m_connection.get(), "/StatusNotifierWatcher",
                                              m_node->interfaces[0], &vtable, this, nullptr, &raw);
        error.reset(raw);
        EXPECT_NE(m_object, 0u) << (error ? error->message : "");
        m_name = g_bus_own_name_on_connection(
            m_connection.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<Watcher*>(self)->m_owned = true;
            },
            nullptr, this, nullptr);
        EXPECT_TRUE(iterate_until([this] { return m_owned; })) << "could not own the watcher name";
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher() {
        g_bus_unown_name(m_name);
        g_dbus_connection_unregister_object(m_connection.get(), m_object);
    }

    GDBusConnection* connection() const { return m_connection.get(); }
    const std::vector<Registration>& registrations() const { return m_registrations; }

private:
    static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                               const gchar*, const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            self->m_registrations.push_back({sender, service});
            g_dbus_connection_emit_signal(
                connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& registration : self->m_registrations)
            g_variant_builder_add(&builder, "s", registration.service.c_str());
        return g_variant_builder_end(&builder);
    }

    GObjectPtr<GDBusConnection> m_connection;
    testing_support::GDBusNodeInfoPtr m_node;
    guint m_object = 0;
    guint m_name = 0;
    bool m_owned = false;
    std::vector<Registration> m_registrations;
};

struct CallResult {
    GVariantPtr reply;
    std::string error;
};

// A method call answered while the main loop runs (the item lives on this thread's loop too).
CallResult call(GDBusConnection* connection, const std::string& destination,
                const std::string& path, const char* interface, const char* method,
                GVariant* parameters, const char* reply_type) {
    struct Pending {
        bool done = false;
        CallResult result;
    };
    auto pending = std::make_shared<Pending>();
    auto holder = std::make_unique<std::shared_ptr<Pending>>(pending);
    g_dbus_connection_call(
        connection, destination.c_str(), path.c_str(), interface, method, parameters,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Pending>> owned(
                static_cast<std::shared_ptr<Pending>*>(data));
            GError* raw = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
            GErrorPtr error(raw);
            (*owned)->result.reply.reset(reply);
            if (error) (*owned)->result.error = error->message;
            (*owned)->done = true;
        },
        holder.release());
    EXPECT_TRUE(iterate_until([&] { return pending->done; })) << method << " got no answer";
    return std::move(pending->result);
}

struct MenuEntry {
    int id = 0;
    std::string label;
    std::string type;
    bool enabled = true;
    bool visible = true;
};

MenuEntry read_entry(GVariant* properties, int id) {
    MenuEntry entry;
    entry.id = id;
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    return entry;
}

class TrayTest : public ::testing::Test {
protected:
    // Every test has its own identifier: an indicator of an earlier test may still be leaving the
    // bus.
    static std::string unique_id() {
        static int counter = 0;
        return "tray" + std::to_string(++counter);
    }

    TrayDescription description(const std::string& id, const std::string& icon = {}) {
        TrayDescription d;
        d.id = id;
        d.tooltip = "Talvora";
        d.icon_path = icon;
        d.menu = {{"open", "Open Talvora", true},
                  {"stop", "Stop screen control", false},
                  {"", "", true},
                  {"quit", "Quit", true}};
        d.on_menu = [this](const std::string& item) { m_menu_clicks.push_back(item); };
        d.on_icon = [this](const TrayIconEvent& event) { m_icon_events.push_back(event); };
        return d;
    }

    // Creates the tray and waits until the watcher has its registration.
    void create_registered(TrayDescription d) {
        auto created = m_tray.create(std::move(d));
        ASSERT_TRUE(created.has_value()) << created.error();
        for (auto& [item_id, item] : *created) m_items[item_id] = item;
        use_registration();
    }

    // Takes the item's registration, then waits for its menu, which reaches the bus a moment
    // after the item registers.
    void use_registration() {
        ASSERT_TRUE(iterate_until([&] { return !m_watcher->registrations().empty(); }))
            << "the item never registered";
        m_item_bus_name = m_watcher->registrations().back().sender;
        m_item_path = m_watcher->registrations().back().service;
        const std::string path = menu_path();
        ASSERT_TRUE(iterate_until([&] {
            return call(m_watcher->connection(), m_item_bus_name, path, "com.canonical.dbusmenu",
                        "GetLayout",
                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                        "(u(ia{sv}av))")
                       .reply != nullptr;
        })) << "the menu never appeared on the bus";
    }

    CallResult call_item(const char* interface, const char* method, GVariant* parameters,
                         const char* reply_type) {
        return call(m_watcher->connection(), m_item_bus_name, m_item_path, interface, method,
                    parameters, reply_type);
    }

    std::string menu_path() {
        auto reply = call_item("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        EXPECT_TRUE(reply.reply) << reply.error;
        if (!reply.reply) return {};
        GVariantPtr value(g_variant_get_child_value(reply.reply.get(), 0));
        GVariantPtr path(g_variant_get_variant(value.get()));
        return g_variant_get_string(path.get(), nullptr);
    }

    std::vector<MenuEntry> menu_layout() {
        auto reply =
            call(m_watcher->connection(), m_item_bus_name, menu_path(), "com.canonical.dbusmenu",
                 "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                 "(u(ia{sv}av))");
        std::vector<MenuEntry> entries;
        EXPECT_TRUE(reply.reply) << reply.error;
        if (!reply.reply) return entries;
        GVariantPtr root(g_variant_get_child_value(reply.reply.get(), 1));
        GVariantPtr children(g_variant_get_child_value(root.get(), 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
            GVariantPtr child(g_variant_get_variant(boxed.get()));
            gint32 id = 0;
            GVariantPtr properties(g_variant_get_child_value(child.get(), 1));
            g_variant_get_child(child.get(), 0, "i", &id);
            entries.push_back(read_entry(properties.get(), id));
        }
        return entries;
    }

    int menu_id(const std::string& label) {
        for (const auto& entry : menu_layout()) {
            if (entry.label == label) return entry.id;
        }
        ADD_FAILURE() << "no menu entry " << label;
        return -1;
    }

    // What the menu service says now about one item's "enabled" (absent means the default, true).
    bool exported_enabled(int id) {
        gint32 ids[] = {id};
        const gchar* names[] = {"enabled", nullptr};
        auto reply = call(
            m_watcher->connection(), m_item_bus_name, menu_path(), "com.canonical.dbusmenu",
            "GetGroupProperties",
            g_variant_new("(@ai^as)",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 1, sizeof(gint32)),
                          names),
            "(a(ia{sv}))");
        EXPECT_TRUE(reply.reply) << reply.error;
        if (!reply.reply) return true;
        GVariantPtr list(g_variant_get_child_value(reply.reply.get(), 0));
        for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
            GVariantPtr item(g_variant_get_child_value(list.get(), i));
            gint32 item_id = 0;
            g_variant_get_child(item.get(), 0, "i", &item_id);
            GVariantPtr properties(g_variant_get_child_value(item.get(), 1));
            if (item_id == id) return read_entry(properties.get(), id).enabled;
        }
        return true;
    }

    CallResult click(int id) {
        return call(m_watcher->connection(), m_item_bus_name, menu_path(), "com.canonical.dbusmenu",
                    "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                    nullptr);
    }

    std::unique_ptr<Watcher> m_watcher = std::make_unique<Watcher>();
    LinuxTray m_tray;
    std::map<std::string, std::shared_ptr<TrayMenuItem>> m_items;
    std::string m_item_bus_name;
    std::string m_item_path;
    std::vector<std::string> m_menu_clicks;
    std::vector<TrayIconEvent> m_icon_events;
};

TEST_F(TrayTest, ItemRegistersWithItsIdentityTooltipAndIcon) {
    TempDir temp;
    auto icon = temp.path() / "talvora.png";
    GObjectPtr<GdkPixbuf> pixels(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
    gdk_pixbuf_fill(pixels.get(), 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixels.get(), icon.c_str(), "png", nullptr, nullptr));
    const std::string id = unique_id();

    create_registered(description(id, icon.string()));

    EXPECT_EQ(m_item_path, LinuxTray::item_object_path(id));
    auto reply = call_item("org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
    ASSERT_TRUE(reply.reply) << reply.error;
    GVariantPtr properties(g_variant_get_child_value(reply.reply.get(), 0));
    auto text = [&](const char* name) {
        const gchar* value = nullptr;
        return g_variant_lookup(properties.get(), name, "&s", &value) ? std::string(value)
                                                                      : std::string("<missing>");
    };
    EXPECT_EQ(text("Id"), id);
    EXPECT_EQ(text("Title"), "Talvora");
    EXPECT_EQ(text("Status"), "Active");
    EXPECT_EQ(text("IconName"), icon.string());
}

TEST_F(TrayTest, MenuIsExportedInOrderWithSeparatorAndEnabledStates) {
    create_registered(description(unique_id()));

    auto layout = menu_layout();

    ASSERT_EQ(layout.size(), 4u);
    EXPECT_EQ(layout[0].label, "Open Talvora");
    EXPECT_TRUE(layout[0].enabled);
    EXPECT_EQ(layout[1].label, "Stop screen control");
    EXPECT_FALSE(layout[1].enabled);
    EXPECT_EQ(layout[2].type, "separator");
    EXPECT_EQ(layout[3].label, "Quit");
    EXPECT_TRUE(layout[3].enabled);
    for (const auto& entry : layout) EXPECT_TRUE(entry.visible) << entry.label;
    EXPECT_EQ(m_items.size(), 3u);
    EXPECT_TRUE(m_items.count("open") && m_items.count("stop") && m_items.count("quit"));
}

TEST_F(TrayTest, ClickingMenuItemsReportsTheirIdentifiers) {
    create_registered(description(unique_id()));

    for (const auto& [label, id] : {std::pair{"Quit", "quit"}, std::pair{"Open Talvora", "open"}}) {
        auto clicked = click(menu_id(label));
        EXPECT_TRUE(clicked.error.empty()) << clicked.error;
        ASSERT_TRUE(iterate_until([&] { return !m_menu_clicks.empty(); }));
        EXPECT_EQ(m_menu_clicks, std::vector<std::string>{id});
        m_menu_clicks.clear();
    }
}

TEST_F(TrayTest, SetEnabledIsVisibleToThePanelAndDisabledItemsDoNothing) {
    create_registered(description(unique_id()));
    int open = menu_id("Open Talvora");
    int stop = menu_id("Stop screen control");
    int quit = menu_id("Quit");

    ASSERT_TRUE(m_items["open"]->set_enabled(false).has_value());
    EXPECT_FALSE(exported_enabled(open));
    // A panel that clicks a disabled item anyway changes nothing; the click after it shows the
    // first one was handled (menu events are handled in order).
    click(open);
    click(quit);
    ASSERT_TRUE(iterate_until([&] { return !m_menu_clicks.empty(); }));
    EXPECT_EQ(m_menu_clicks, std::vector<std::string>{"quit"});
    m_menu_clicks.clear();

    // From another thread the change is posted to the UI thread.
    std::thread worker([&] { EXPECT_TRUE(m_items["stop"]->set_enabled(true).has_value()); });
    worker.join();
    ASSERT_TRUE(iterate_until([&] { return exported_enabled(stop); }));
    click(stop);
    ASSERT_TRUE(iterate_until([&] { return !m_menu_clicks.empty(); }));
    EXPECT_EQ(m_menu_clicks, std::vector<std::string>{"stop"});
}

TEST_F(TrayTest, ActivateIsALeftClickAndSecondaryActivateAMiddleClick) {
    create_registered(description(unique_id()));
    struct Case {
        const char* method;
        GVariant* (*parameters)();
        MouseButton button;
    };
    const Case cases[] = {
        {"Activate", [] { return g_variant_new("(ii)", 10, 20); }, MouseButton::Left},
        {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }, MouseButton::Middle},
        {"XAyatanaSecondaryActivate", [] { return g_variant_new("(u)", 0u); }, MouseButton::Middle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto answer = call_item("org.kde.StatusNotifierItem", c.method, c.parameters(), nullptr);
        EXPECT_TRUE(answer.error.empty()) << answer.error;
        ASSERT_TRUE(iterate_until([&] { return !m_icon_events.empty(); }));
        ASSERT_EQ(m_icon_events.size(), 1u);
        EXPECT_EQ(m_icon_events[0].kind, TrayIconEvent::Kind::Click);
        EXPECT_EQ(m_icon_events[0].button, c.button);
        EXPECT_EQ(m_icon_events[0].state, ButtonState::Released);
        m_icon_events.clear();
    }
    EXPECT_TRUE(m_menu_clicks.empty());
}

TEST_F(TrayTest, CreatesWithoutAWatcherAndRegistersWhenOneAppears) {
    m_watcher.reset();

    auto created = m_tray.create(description(unique_id()));
    ASSERT_TRUE(created.has_value()) << created.error();
    testing_support::drain_main_context();

    m_watcher = std::make_unique<Watcher>();
    use_registration();
    EXPECT_EQ(menu_layout().size(), 4u);
}

TEST_F(TrayTest, UnderscoresInTextStayUnderscores) {
    auto d = description(unique_id());
    d.menu = {{"save", "Save_as file", true}};
    create_registered(d);

    auto layout = menu_layout();

    ASSERT_EQ(layout.size(), 1u);
    // dbusmenu labels take "_" as an access-key marker and "__" as one underscore.
    EXPECT_EQ(layout[0].label, "Save__as file");
}

TEST_F(TrayTest, NoIconGivesAnEmptyIconName) {
    create_registered(description(unique_id()));

    auto reply = call_item("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"), "(v)");
    ASSERT_TRUE(reply.reply) << reply.error;
    GVariantPtr value(g_variant_get_child_value(reply.reply.get(), 0));
    GVariantPtr name(g_variant_get_variant(value.get()));
    EXPECT_STREQ(g_variant_get_string(name.get(), nullptr), "");
}

TEST(TrayCreateTest, RefusesBadDescriptionsAndASecondCreate) {
    auto base = [] {
        TrayDescription d;
        d.id = "refusals";
        d.menu = {{"a", "A", true}, {"b", "B", true}};
        return d;
    };
    auto no_id = base();
    no_id.id.clear();
    auto duplicate = base();
    duplicate.menu.push_back({"a", "A again", true});

    LinuxTray tray;
    EXPECT_FALSE(tray.create(no_id).has_value());
    EXPECT_FALSE(tray.create(duplicate).has_value());
    auto created = tray.create(base());
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->size(), 2u);
    EXPECT_FALSE(tray.create(base()).has_value());
}

TEST(TrayPathTest, ObjectPathFollowsAyatanasCleaning) {
    EXPECT_EQ(LinuxTray::item_object_path("tray"), "/org/ayatana/NotificationItem/tray");
    EXPECT_EQ(LinuxTray::item_object_path("app.murmelo-x y"),
              "/org/ayatana/NotificationItem/app_murmelo_x_y");
}

}  // namespace
}  // namespace murmelo::platform

int main(int argc, char** argv) {
    if (!murmelo::testing_support::init_gtk_for_tests(&argc, &argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
