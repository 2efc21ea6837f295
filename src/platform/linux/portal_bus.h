#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::platform {

using GVariantPtr = ReleasedPtr<GVariant, g_variant_unref>;
using GMainContextPtr = ReleasedPtr<GMainContext, g_main_context_unref>;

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

// The desktop portal (org.freedesktop.portal.Desktop) on a private session-bus connection, with
// its own main context so that answers and signals arrive on whichever thread waits for them.
// Calls are serialised: one thread talks to the portal at a time.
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
    // token to put among the options as "handle_token". Fails only when the call itself fails or
    // no answer comes in time; a refusal is a response with its code.
    Result<PortalResponse> request(
        const char* interface, const char* method,
        const std::function<GVariant*(const std::string& handle_token)>& make_parameters);

    // Every `signal` of the portal's `interface` goes to `handler` (its parameters) on the thread
    // that iterates `context`, until the subscription goes. The portal sends a session's signals to
    // the connection that made the session, so they arrive here only for sessions of this bus.
    std::unique_ptr<PortalSignalSubscription> subscribe(
        const char* interface, const char* signal, GMainContext* context,
        std::function<void(GVariant* parameters)> handler);

    // A fresh token for handle_token and session_handle_token options.
    std::string new_token();

    // Watches the session for the desktop closing it; `closed` then reports true.
    void watch_session(const std::string& session_handle);
    bool session_closed();
    // Asks the portal to close the session; errors are of no use to anyone then.
    void close_session(const std::string& session_handle);

private:
    PortalBus() = default;
    void dispatch_pending();

    std::mutex m_mutex;
    Timeouts m_timeouts;
    GMainContextPtr m_context;
    GObjectPtr<GDBusConnection> m_connection;
    std::string m_sender;  // the unique name as it appears in request paths
    std::uint64_t m_counter = 0;
    guint m_closed_subscription = 0;
    bool m_closed = false;
};

// What a GDBus error means to the person who reads it.
std::string portal_error_text(const GError& error);

}  // namespace murmelo::platform
