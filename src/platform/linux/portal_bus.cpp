#include "platform/linux/portal_bus.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>

namespace murmelo::platform {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, G_MAXINT));
}

// Makes the portal's context the calling thread's default for as long as it lives, so that
// signal subscriptions made meanwhile are delivered there.
class ThreadDefault {
public:
    explicit ThreadDefault(GMainContext* context) : m_context(context) {
        g_main_context_push_thread_default(context);
    }
    ~ThreadDefault() { g_main_context_pop_thread_default(m_context); }
    ThreadDefault(const ThreadDefault&) = delete;
    ThreadDefault& operator=(const ThreadDefault&) = delete;

private:
    GMainContext* m_context;
};

Error error_from(GError* raw) {
    GErrorPtr error(raw);
    return Error{portal_error_text(*error)};
}

struct Waiting {
    bool answered = false;
    bool timed_out = false;
    PortalResponse response;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    if (waiting->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    waiting->response.code = code;
    waiting->response.results.reset(results);
    waiting->answered = true;
}

gboolean on_timeout(gpointer data) {
    static_cast<Waiting*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

gboolean on_stop_wait(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

struct PortalSessionWatch::State {
    std::mutex mutex;
    std::function<void()> closed;
    std::atomic<bool> fired{false};
};

namespace {

void on_session_closed(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant*, gpointer data) {
    auto& state = **static_cast<std::shared_ptr<PortalSessionWatch::State>*>(data);
    std::lock_guard lock(state.mutex);
    if (state.fired.exchange(true)) return;
    // Under the lock: once the watch is gone nobody is called.
    if (state.closed) state.closed();
}

void free_watch_state(gpointer data) {
    delete static_cast<std::shared_ptr<PortalSessionWatch::State>*>(data);
}

using SignalHandler = std::function<void(GVariant*)>;

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* parameters, gpointer data) {
    (*static_cast<SignalHandler*>(data))(parameters);
}

void free_signal_handler(gpointer data) {
    std::unique_ptr<SignalHandler> owned(static_cast<SignalHandler*>(data));
}

}  // namespace

std::string portal_error_text(const GError& error) {
    if (g_dbus_error_is_remote_error(&error)) {
        GCharPtr name(g_dbus_error_get_remote_error(&error));
        std::string_view remote(name ? name.get() : "");
        if (remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            remote == "org.freedesktop.DBus.Error.NameHasNoOwner")
            return "no desktop portal answers on the session bus (xdg-desktop-portal is not "
                   "running)";
        GError* copy = g_error_copy(&error);
        g_dbus_error_strip_remote_error(copy);
        GErrorPtr owned(copy);
        return std::string("the desktop portal failed: ") + owned->message;
    }
    if (error.domain == G_IO_ERROR && error.code == G_IO_ERROR_TIMED_OUT)
        return "the desktop portal did not answer in time";
    return std::string("the desktop portal failed: ") + error.message;
}

Result<std::unique_ptr<PortalBus>> PortalBus::connect(Timeouts timeouts) {
    std::unique_ptr<PortalBus> bus(new PortalBus());
    bus->m_timeouts = timeouts;
    GError* raw = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!address) {
        GErrorPtr error(raw);
        return Error{std::string("no D-Bus session bus for the desktop portal: ") + error->message};
    }
    bus->m_connection = adopt_object(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!bus->m_connection) {
        GErrorPtr error(raw);
        return Error{std::string("cannot reach the D-Bus session bus for the desktop portal: ") +
                     error->message};
    }
    g_dbus_connection_set_exit_on_close(bus->m_connection.get(), FALSE);
    // Request paths carry the caller's unique name without the colon and with dots as underscores.
    std::string sender = g_dbus_connection_get_unique_name(bus->m_connection.get());
    sender.erase(0, sender.find_first_not_of(':'));
    std::replace(sender.begin(), sender.end(), '.', '_');
    bus->m_sender = sender;
    bus->m_watch_context.reset(g_main_context_new());
    bus->m_watch_loop.reset(g_main_loop_new(bus->m_watch_context.get(), FALSE));
    try {
        bus->m_watch_thread = std::thread([context = bus->m_watch_context.get(),
                                           loop = bus->m_watch_loop.get()] {
            ThreadDefault on_context(context);
            g_main_loop_run(loop);
        });
    } catch (const std::system_error& error) {
        return Error{std::string("cannot start the thread that watches the desktop portal: ") +
                     error.what()};
    }
    return bus;
}

PortalBus::~PortalBus() {
    if (m_watch_thread.joinable()) {
        // Quit from inside the loop: a quit before the thread has entered the loop would be
        // forgotten when it does, and the join would wait for ever (a bus dropped right after
        // it was made, as when the desktop lacks an interface).
        GSourcePtr quit(g_idle_source_new());
        g_source_set_callback(
            quit.get(),
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_watch_loop.get(), nullptr);
        g_source_attach(quit.get(), m_watch_context.get());
        m_watch_thread.join();
    }
    if (m_connection) g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
    // Unsubscribing leaves idle callbacks on the watch context that free the subscriptions.
    while (m_watch_context && g_main_context_iteration(m_watch_context.get(), FALSE)) {
    }
}

PortalSessionWatch::~PortalSessionWatch() {
    disarm();
    g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
}

bool PortalSessionWatch::closed() const { return m_state->fired.load(); }

void PortalSessionWatch::disarm() {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = nullptr;
}

std::string PortalBus::new_token() {
    return "murmelo" + std::to_string(++m_counter) + "_" + std::to_string(g_random_int());
}

Result<GVariantPtr> PortalBus::call(const char* interface, const char* method,
                                    GVariant* parameters) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_connection.get(), portal_name, portal_path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, milliseconds(m_timeouts.call), nullptr, &raw));
    if (!reply) return error_from(raw);
    return reply;
}

Result<UniqueFd> PortalBus::call_for_fd(const char* interface, const char* method,
                                        GVariant* parameters) {
    GError* raw = nullptr;
    GUnixFDList* raw_fds = nullptr;
    GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        m_connection.get(), portal_name, portal_path, interface, method, parameters,
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, milliseconds(m_timeouts.call), nullptr,
        &raw_fds, nullptr, &raw));
    auto fds = adopt_object(raw_fds);
    if (!reply) return error_from(raw);
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get()))
        return make_error(std::string("the desktop portal's ") + method +
                          " gave no file descriptor");
    UniqueFd fd(g_unix_fd_list_get(fds.get(), index, &raw));
    if (!fd.valid()) return error_from(raw);
    return fd;
}

Result<std::optional<std::uint32_t>> PortalBus::interface_version(const char* interface) {
    GVariantPtr reply;
    {
        GError* raw = nullptr;
        reply.reset(g_dbus_connection_call_sync(
            m_connection.get(), portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, milliseconds(m_timeouts.call), nullptr, &raw));
        if (!reply) {
            GErrorPtr error(raw);
            GCharPtr name(g_dbus_error_get_remote_error(error.get()));
            std::string_view remote(name ? name.get() : "");
            // The portal exports only the interfaces some backend of this desktop implements.
            if (remote == "org.freedesktop.DBus.Error.InvalidArgs" ||
                remote == "org.freedesktop.DBus.Error.UnknownInterface" ||
                remote == "org.freedesktop.DBus.Error.UnknownProperty" ||
                remote == "org.freedesktop.DBus.Error.UnknownMethod")
                return std::optional<std::uint32_t>();
            return Error{portal_error_text(*error)};
        }
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    GVariantPtr value(boxed);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
        return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(g_variant_get_uint32(value.get()));
}

Result<PortalResponse> PortalBus::request(
    const char* interface, const char* method,
    const std::function<GVariant*(const std::string&)>& make_parameters, std::stop_token stop) {
    const std::string token = new_token();
    const std::string handle = std::string(portal_path) + "/request/" + m_sender + "/" + token;
    Waiting waiting;
    // A context of this wait's own: a dialog that waits for minutes holds up no other call.
    GMainContextPtr context(g_main_context_new());
    ThreadDefault on_context(context.get());
    // Subscribed before the call: a quick desktop may answer before the call returns. The match
    // rule goes out first on the same connection, so the bus has it before the portal can answer.
    guint subscription = g_dbus_connection_signal_subscribe(
        m_connection.get(), portal_name, "org.freedesktop.portal.Request", "Response",
        handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, nullptr);
    auto finish = [&] {
        g_dbus_connection_signal_unsubscribe(m_connection.get(), subscription);
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
    };
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(m_connection.get(), portal_name, portal_path,
                                                  interface, method, make_parameters(token),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  milliseconds(m_timeouts.call), nullptr, &raw));
    if (!reply) {
        finish();
        return error_from(raw);
    }
    const char* returned = nullptr;
    g_variant_get(reply.get(), "(&o)", &returned);
    if (handle != returned) {
        // Portals older than the handle_token option choose the path themselves.
        finish();
        return make_error(std::string("the desktop portal answered ") + method +
                          " on an unexpected request path");
    }
    GSource* timer = g_timeout_source_new(static_cast<guint>(milliseconds(m_timeouts.answer)));
    g_source_set_callback(timer, on_timeout, &waiting, nullptr);
    g_source_attach(timer, context.get());
    {
        // Wakes the wait when the caller gives up; the loop then sees the stop.
        std::stop_callback give_up(stop, [raw_context = context.get()] {
            GSource* wake = g_idle_source_new();
            g_source_set_callback(wake, on_stop_wait, nullptr, nullptr);
            g_source_attach(wake, raw_context);
            g_source_unref(wake);
        });
        while (!waiting.answered && !waiting.timed_out && !stop.stop_requested())
            g_main_context_iteration(context.get(), TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!waiting.answered) {
        // Takes the desktop's dialog away.
        g_dbus_connection_call(m_connection.get(), portal_name, handle.c_str(),
                               "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        finish();
        if (!waiting.timed_out)
            return make_error(std::string("the wait for the desktop's answer to ") + method +
                              " was given up");
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_timeouts.answer).count();
        return make_error(std::string("the desktop did not answer ") + method + " within " +
                          std::to_string(seconds) + " s");
    }
    finish();
    return std::move(waiting.response);
}

std::unique_ptr<PortalSignalSubscription> PortalBus::subscribe(
    const char* interface, const char* signal, GMainContext* context,
    std::function<void(GVariant*)> handler) {
    ThreadDefault on_context(context);
    // GLib frees the handler once the subscription is gone and nothing of it is queued any more.
    auto owned = std::make_unique<SignalHandler>(std::move(handler));
    guint id = g_dbus_connection_signal_subscribe(
        m_connection.get(), portal_name, interface, signal, portal_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, owned.release(), free_signal_handler);
    return std::make_unique<PortalSignalSubscription>(
        GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(m_connection.get()))), id);
}

std::unique_ptr<PortalSessionWatch> PortalBus::watch_session(const std::string& session_handle,
                                                             std::function<void()> closed) {
    auto state = std::make_shared<PortalSessionWatch::State>();
    state->closed = std::move(closed);
    // A signal is delivered to the context that was the subscriber's own, and the watch thread
    // runs that one: it subscribes itself. It never waits on anything, so this wait is short.
    struct Subscribe {
        GDBusConnection* connection;
        const std::string& handle;
        std::shared_ptr<PortalSessionWatch::State> state;
        std::promise<guint> done;
    } subscribe{m_connection.get(), session_handle, state, {}};
    auto subscribed = subscribe.done.get_future();
    g_main_context_invoke(
        m_watch_context.get(),
        [](gpointer data) -> gboolean {
            auto& s = *static_cast<Subscribe*>(data);
            s.done.set_value(g_dbus_connection_signal_subscribe(
                s.connection, portal_name, "org.freedesktop.portal.Session", "Closed",
                s.handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_session_closed,
                new std::shared_ptr<PortalSessionWatch::State>(s.state), free_watch_state));
            return G_SOURCE_REMOVE;
        },
        &subscribe);
    return std::make_unique<PortalSessionWatch>(m_connection.get(), subscribed.get(), std::move(state));
}

void PortalBus::close_session(const std::string& session_handle) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_connection.get(), portal_name, session_handle.c_str(), "org.freedesktop.portal.Session",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, milliseconds(m_timeouts.call), nullptr,
        nullptr));
}

}  // namespace murmelo::platform
