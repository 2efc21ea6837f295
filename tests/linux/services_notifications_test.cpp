// Notifications against the session bus of with_display.sh: first with nobody serving
// org.freedesktop.Notifications, then with a small server written here. libnotify waits for
// the server's answer, so the server runs its own main loop on its own thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "linux/services_test_support.h"
#include "platform/linux/notifications_libnotify.h"

namespace murmelo::platform {
namespace {

using testing_support::GErrorPtr;
using testing_support::GObjectPtr;

constexpr const char* server_xml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

struct Received {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::size_t actions = 0;
    std::vector<std::string> hints;
    int expire_timeout = 0;
};

using VariantIterPtr = ReleasedPtr<GVariantIter, g_variant_iter_free>;

class NotificationServer {
public:
    explicit NotificationServer(std::vector<std::string> capabilities)
        : m_capabilities(std::move(capabilities)) {
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready; });
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;
    ~NotificationServer() {
        g_main_context_invoke(
            m_context.get(),
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop.get());
        m_thread.join();
    }

    bool owns_name() const { return m_owned; }
    std::vector<Received> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void run() {
        g_main_context_push_thread_default(m_context.get());
        GError* raw = nullptr;
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        GErrorPtr error(raw);
        GObjectPtr<GDBusConnection> connection;
        if (address) {
            connection.reset(g_dbus_connection_new_for_address_sync(
                address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr));
        }
        testing_support::GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(server_xml, nullptr));
        guint object = 0;
        if (connection) {
            static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(
                connection.get(), "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                this, nullptr, nullptr);
            // Synchronous, so the name is ours before the test goes on.
            testing_support::GVariantPtr reply(g_dbus_connection_call_sync(
                connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply.get(), "(u)", &result);
                m_owned = result == 1;  // primary owner
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
        }
        m_changed.notify_all();
        g_main_loop_run(m_loop.get());
        if (object != 0) g_dbus_connection_unregister_object(connection.get(), object);
        if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        g_main_context_pop_thread_default(m_context.get());
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
            for (const auto& capability : self->m_capabilities)
                g_variant_builder_add(&builder, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
        } else if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "test", "murmelo", "1", "1.2"));
        } else if (g_strcmp0(method, "Notify") == 0) {
            Received received;
            const gchar *app_name, *app_icon, *summary, *body;
            guint32 replaces = 0;
            GVariantIter* raw_actions = nullptr;
            GVariantIter* raw_hints = nullptr;
            gint32 timeout = 0;
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &app_icon,
                          &summary, &body, &raw_actions, &raw_hints, &timeout);
            VariantIterPtr actions(raw_actions);
            VariantIterPtr hints(raw_hints);
            received = {app_name, app_icon, summary, body, g_variant_iter_n_children(actions.get()),
                        {},       timeout};
            const gchar* key = nullptr;
            while (g_variant_iter_next(hints.get(), "{&s@v}", &key, nullptr))
                received.hints.emplace_back(key);
            {
                std::lock_guard lock(self->m_mutex);
                self->m_received.push_back(received);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::vector<std::string> m_capabilities;
    ReleasedPtr<GMainContext, g_main_context_unref> m_context{g_main_context_new()};
    ReleasedPtr<GMainLoop, g_main_loop_unref> m_loop{g_main_loop_new(m_context.get(), FALSE)};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_owned = false;
    std::vector<Received> m_received;
};

// Runs first (the tests below share one bus): nobody serves notifications yet.
TEST(NotificationsTest, AFailureCarriesTheBusError) {
    LibnotifyNotifications notifications;

    auto shown = notifications.show("Title", "Body");

    ASSERT_FALSE(shown.has_value());
    EXPECT_FALSE(shown.error().empty());
    EXPECT_EQ(shown.error().find("GDBus.Error:"), std::string::npos) << shown.error();
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos)
        << shown.error();
}

TEST(NotificationsTest, ServerReceivesOnlyTitleAndBody) {
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        std::string body;
        std::string delivered;
    };
    const Case cases[] = {
        {"plain server", {"body"}, "Tom & Jerry <3", "Tom & Jerry <3"},
        {"server reading markup",
         {"body", "body-markup"},
         "Tom & Jerry <3 <b>",
         "Tom &amp; Jerry &lt;3 &lt;b&gt;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationServer server(c.capabilities);
        ASSERT_TRUE(server.owns_name());
        LibnotifyNotifications notifications;

        auto shown = notifications.show("Incoming call", c.body);

        ASSERT_TRUE(shown.has_value()) << shown.error();
        auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].app_name, "Talvora");
        EXPECT_EQ(received[0].summary, "Incoming call");
        EXPECT_EQ(received[0].body, c.delivered);
        EXPECT_EQ(received[0].app_icon, "");
        EXPECT_EQ(received[0].actions, 0u);
        EXPECT_EQ(received[0].expire_timeout, -1);
        for (const auto& hint : received[0].hints)
            EXPECT_EQ(hint, "sender-pid") << "a property beyond title and body was set";
    }
}

}  // namespace
}  // namespace murmelo::platform

int main(int argc, char** argv) {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "no session bus: run through tests/tools/with_display.sh\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
