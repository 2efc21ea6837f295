#include "platform/linux/portal_session.h"

#include "platform/linux/desktop_session.h"

namespace murmelo::platform {
namespace {

// Device types of SelectDevices, source types of SelectSources.
constexpr std::uint32_t keyboard_device = 1;
constexpr std::uint32_t pointer_device = 2;
constexpr std::uint32_t monitor_source = 1;
// The desktop keeps the choice until the user revokes it (ScreenCast version 4 and later).
constexpr std::uint32_t persist_until_revoked = 2;

GVariant* options_with_token(const std::string& token, GVariantBuilder* builder) {
    g_variant_builder_add(builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(builder);
}

std::string what_is_asked(PortalAccess access) {
    return access == PortalAccess::Control ? "remote control" : "screen capture";
}

// The text for a response other than "granted".
Error refused(PortalAccess access, const char* method, std::uint32_t code) {
    if (code == 1)
        return Error{what_is_asked(access) + " was refused in the desktop's permission dialog"};
    return Error{"the desktop could not start " + what_is_asked(access) + " (" + method +
                 " failed)"};
}

std::optional<PortalStream> first_stream(GVariant* results) {
    GVariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0) return std::nullopt;
    PortalStream stream;
    GVariant* properties = nullptr;
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &stream.node_id, &properties);
    GVariantPtr owned(properties);
    g_variant_lookup(properties, "position", "(ii)", &stream.x, &stream.y);
    g_variant_lookup(properties, "size", "(ii)", &stream.width, &stream.height);
    return stream;
}

}  // namespace

std::optional<std::string> portal_unattended_refusal(const EnvReader& env) {
    if (detect_session_type(env) != SessionType::Wayland) return std::nullopt;
    // A list such as "ubuntu:GNOME" or "GNOME-Classic:GNOME".
    const std::string desktops = env("XDG_CURRENT_DESKTOP").value_or("");
    std::string_view rest = desktops;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view name = rest.substr(0, colon);
        if (name == "GNOME" || name.starts_with("GNOME-"))
            return std::string(
                "on GNOME under Wayland every remote-control session waits for a click in the "
                "desktop's own permission dialog, and nobody is at the computer to give it");
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

Result<std::unique_ptr<PortalSession>> PortalSession::start(std::shared_ptr<PortalBus> bus,
                                                            const Options& options,
                                                            std::stop_token stop) {
    const PortalAccess access = options.access;
    const char* main_interface =
        access == PortalAccess::Control ? portal_remote_desktop : portal_screen_cast;
    auto version = bus->interface_version(main_interface);
    if (!version) return Error{version.error()};
    if (!*version)
        return make_error(access == PortalAccess::Control ? no_remote_control_permission
                                                          : no_screen_capture_permission);
    auto cast_version = bus->interface_version(portal_screen_cast);
    if (!cast_version) return Error{cast_version.error()};
    if (!*cast_version)
        return make_error(
            access == PortalAccess::Control
                ? "this desktop offers remote control but no screen sharing, which it needs"
                : no_screen_capture_permission);

    std::unique_ptr<PortalSession> session(new PortalSession(bus, access));
    const std::string session_token = bus->new_token();
    auto created = bus->request(main_interface, "CreateSession", [&](const std::string& token) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        return g_variant_new("(@a{sv})", options_with_token(token, &builder));
    }, stop);
    if (!created) return Error{created.error()};
    if (created->code != 0) return refused(access, "CreateSession", created->code);
    const char* handle = nullptr;
    if (!g_variant_lookup(created->results.get(), "session_handle", "&s", &handle) || !handle ||
        !g_variant_is_object_path(handle))
        return make_error("the desktop portal created a session without a handle");
    session->m_handle = handle;
    session->m_watch = bus->watch_session(session->m_handle, options.ended);

    if (access == PortalAccess::Control) {
        auto devices =
            bus->request(portal_remote_desktop, "SelectDevices", [&](const std::string& token) {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&builder, "{sv}", "types",
                                      g_variant_new_uint32(keyboard_device | pointer_device));
                return g_variant_new("(o@a{sv})", session->m_handle.c_str(),
                                     options_with_token(token, &builder));
            }, stop);
        if (!devices) return Error{devices.error()};
        if (devices->code != 0) return refused(access, "SelectDevices", devices->code);
    }

    auto sources = bus->request(portal_screen_cast, "SelectSources", [&](const std::string& token) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "types", g_variant_new_uint32(monitor_source));
        g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        // Remote-desktop sessions cannot be remembered; a capture alone can.
        if (access == PortalAccess::CaptureOnly && **cast_version >= 4) {
            g_variant_builder_add(&builder, "{sv}", "persist_mode",
                                  g_variant_new_uint32(persist_until_revoked));
            if (options.restore_token && !options.restore_token->empty())
                g_variant_builder_add(&builder, "{sv}", "restore_token",
                                      g_variant_new_string(options.restore_token->c_str()));
        }
        return g_variant_new("(o@a{sv})", session->m_handle.c_str(),
                             options_with_token(token, &builder));
    }, stop);
    if (!sources) return Error{sources.error()};
    if (sources->code != 0) return refused(access, "SelectSources", sources->code);

    auto started = bus->request(main_interface, "Start", [&](const std::string& token) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        return g_variant_new("(os@a{sv})", session->m_handle.c_str(), "",
                             options_with_token(token, &builder));
    }, stop);
    if (!started) return Error{started.error()};
    if (started->code != 0) return refused(access, "Start", started->code);
    if (access == PortalAccess::Control) {
        guint32 granted = 0;
        g_variant_lookup(started->results.get(), "devices", "u", &granted);
        if ((granted & (keyboard_device | pointer_device)) != (keyboard_device | pointer_device))
            return make_error("the desktop allowed no keyboard and pointer control");
    }
    auto stream = first_stream(started->results.get());
    if (!stream) return make_error("the desktop shared no monitor");
    session->m_stream = *stream;
    const char* restore = nullptr;
    if (g_variant_lookup(started->results.get(), "restore_token", "&s", &restore) && restore)
        session->m_restore_token = std::string(restore);
    return session;
}

PortalSession::~PortalSession() { close(); }

void PortalSession::close() {
    if (m_closed.exchange(true)) return;
    // Our own close is no news to anybody.
    if (m_watch) m_watch->disarm();
    if (!m_handle.empty()) m_bus->close_session(m_handle);
}

Result<UniqueFd> PortalSession::open_pipewire_remote() {
    if (m_closed.load()) return make_error("the desktop's session has been closed");
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    return m_bus->call_for_fd(portal_screen_cast, "OpenPipeWireRemote",
                              g_variant_new("(oa{sv})", m_handle.c_str(), &builder));
}

Result<void> PortalSession::notify(const char* method, GVariant* parameters) {
    if (m_closed.load()) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return make_error("the desktop's session has been closed");
    }
    auto reply = m_bus->call(portal_remote_desktop, method, parameters);
    if (!reply) return Error{reply.error()};
    return {};
}

namespace {
GVariant* no_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }
}  // namespace

Result<void> PortalSession::pointer_motion_absolute(double x, double y) {
    return notify(
        "NotifyPointerMotionAbsolute",
        g_variant_new("(o@a{sv}udd)", m_handle.c_str(), no_options(), m_stream.node_id, x, y));
}

Result<void> PortalSession::pointer_button(std::int32_t evdev_button, bool pressed) {
    return notify("NotifyPointerButton",
                  g_variant_new("(o@a{sv}iu)", m_handle.c_str(), no_options(), evdev_button,
                                pressed ? 1U : 0U));
}

Result<void> PortalSession::pointer_axis_discrete(PortalAxis axis, std::int32_t steps) {
    return notify("NotifyPointerAxisDiscrete",
                  g_variant_new("(o@a{sv}ui)", m_handle.c_str(), no_options(),
                                static_cast<std::uint32_t>(axis), steps));
}

Result<void> PortalSession::keyboard_keycode(std::int32_t evdev_code, bool pressed) {
    return notify("NotifyKeyboardKeycode",
                  g_variant_new("(o@a{sv}iu)", m_handle.c_str(), no_options(), evdev_code,
                                pressed ? 1U : 0U));
}

Result<void> PortalSession::keyboard_keysym(std::uint32_t keysym, bool pressed) {
    return notify("NotifyKeyboardKeysym",
                  g_variant_new("(o@a{sv}iu)", m_handle.c_str(), no_options(),
                                static_cast<std::int32_t>(keysym), pressed ? 1U : 0U));
}

void PortalSessionShare::lend(std::shared_ptr<PortalSession> session) {
    std::lock_guard lock(m_mutex);
    m_session = std::move(session);
}

void PortalSessionShare::take_back() {
    // Let go of after the lock: the last owner's close calls the desktop.
    std::shared_ptr<PortalSession> returned;
    {
        std::lock_guard lock(m_mutex);
        returned = std::move(m_session);
    }
}

std::shared_ptr<PortalSession> PortalSessionShare::borrow() const {
    std::lock_guard lock(m_mutex);
    if (!m_session || m_session->ended()) return nullptr;
    return m_session;
}

}  // namespace murmelo::platform
