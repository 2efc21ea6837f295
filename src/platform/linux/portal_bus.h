#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/result.h"
#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::platform {

using GVariantPtr = ReleasedPtr<GVariant, g_variant_unref>;

inline constexpr const char* portal_remote_desktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* portal_screen_cast = "org.freedesktop.portal.ScreenCast";

// One subscription to a portal signal; it ends when the object goes. After that no callback runs,
// provided it goes on the thread its signals are delivered on.
class PortalSignalSubscription {
public:
    PortalSignalSubscription(GObjectPtr<GDBusConnection> connection, guint id)
        : m_connection(std::move(connection)), m_id(id) {}
    ~PortalSignalSubscription() { g_dbus_connection_signal_unsubscribe(m_connection.get(), m_id); }
    PortalSignalSubscription(const PortalSignalSubscription&) = delete;
    PortalSignalSubscription& operator=(const PortalSignalSubscription&) = delete;

private:
    GObjectPtr<GDBusConnection> m_connection;
    guint m_id;
};

// The answer a portal gives through its Request object: 0 granted, 1 the user said no,
// 2 anything else went wrong.
struct PortalResponse {
    std::uint32_t code = 2;
    GVariantPtr results;  // a{sv}
};

// Calls the desktop portal made while it watches a session end, on the bus's own thread, until
// it goes.
class PortalSessionWatch {
public:
    struct State;
    PortalSessionWatch(GDBusConnection* connection, guint subscription, std::shared_ptr<State> state)
        : m_connection(connection), m_subscription(subscription), m_state(std::move(state)) {}
    ~PortalSessionWatch();
    PortalSessionWatch(const PortalSessionWatch&) = delete;
    PortalSessionWatch& operator=(const PortalSessionWatch&) = delete;

    // True once the desktop has ended the session.
    bool closed() const;
    // From now on nobody is called when the desktop ends the session; any thread.
    void disarm();

private:
    GDBusConnection* m_connection;
    guint m_subscription;
    std::shared_ptr<State> m_state;
};

// The desktop portal (org.freedesktop.portal.Desktop) on a private session-bus connection. Any
// thread may call; a call that waits for the desktop's dialog waits on a context of its own and
// holds up no other call. The desktop's notice that a session ended arrives on a thread of the
// bus's own, so it is seen while nobody calls.
class PortalBus {
public:
    struct Timeouts {
        std::chrono::milliseconds call{std::chrono::seconds(10)};
        // The desktop shows its own permission dialog: a person has to read and answer it.
        std::chrono::milliseconds answer{std::chrono::seconds(120)};
    };

    static Result<std::unique_ptr<PortalBus>> connect(Timeouts timeouts);
    static Result<std::unique_ptr<PortalBus>> connect() { return connect(Timeouts{}); }
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // The interface's `version` property; nullopt when the portal does not offer the interface,
    // an error when no portal answers at all.
    Result<std::optional<std::uint32_t>> interface_version(const char* interface);

    // A plain method call of the portal; `parameters` is consumed when floating.
    Result<GVariantPtr> call(const char* interface, const char* method, GVariant* parameters);
    // A call that hands back one file descriptor (the first of the reply's list).
    Result<UniqueFd> call_for_fd(const char* interface, const char* method, GVariant* parameters);

    // A call answered later through a Request object. `make_parameters` receives the handle
    // token to put among the options as "handle_token". Fails only when the call itself fails, no
    // answer comes in time or `stop` gives up the wait; a refusal is a response with its code.
    Result<PortalResponse> request(
        const char* interface, const char* method,
        const std::function<GVariant*(const std::string& handle_token)>& make_parameters,
        std::stop_token stop = {});

    // Every `signal` of the portal's `interface` goes to `handler` (its parameters) on the thread
    // that iterates `context`, until the subscription goes. The portal sends a session's signals to
    // the connection that made the session, so they arrive here only for sessions of this bus.
    std::unique_ptr<PortalSignalSubscription> subscribe(
        const char* interface, const char* signal, GMainContext* context,
        std::function<void(GVariant* parameters)> handler);

    // A fresh token for handle_token and session_handle_token options.
    std::string new_token();

    // Watches the session for the desktop closing it; `closed` is then called once, on the bus's
    // own thread, unless the watch has gone.
    std::unique_ptr<PortalSessionWatch> watch_session(const std::string& session_handle,
                                                      std::function<void()> closed);
    // Asks the portal to close the session; errors are of no use to anyone then.
    void close_session(const std::string& session_handle);

private:
    PortalBus() = default;

    Timeouts m_timeouts;
    GObjectPtr<GDBusConnection> m_connection;
    std::string m_sender;  // the unique name as it appears in request paths
    std::atomic<std::uint64_t> m_counter{0};
    GMainContextPtr m_watch_context;
    ReleasedPtr<GMainLoop, g_main_loop_unref> m_watch_loop;
    std::thread m_watch_thread;
};

// What a GDBus error means to the person who reads it.
std::string portal_error_text(const GError& error);

}  // namespace murmelo::platform
