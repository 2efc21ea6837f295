#include "platform/linux/desktop_session.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {
namespace {

constexpr const char* without_bus =
    "; the tray icon, desktop notifications and the desktop's keyring are unavailable";

std::optional<std::string> session_bus_address(const EnvReader& env) {
    if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
        return address;
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        const std::string socket = *runtime + "/bus";
        struct stat status {};
        if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return "unix:path=" + socket;
    }
    return std::nullopt;
}

}  // namespace

SessionType detect_session_type(const EnvReader& env) {
    if (env("XDG_SESSION_TYPE") == std::optional<std::string>("wayland"))
        return SessionType::Wayland;
    if (auto wayland = env("WAYLAND_DISPLAY"); wayland && !wayland->empty())
        return SessionType::Wayland;
    return SessionType::X11;
}

Result<void> check_display(const EnvReader& env) {
    if (auto display = env("DISPLAY"); display && !display->empty()) return {};
    return Error{"no X display: DISPLAY is not set (start Talvora from a desktop session)"};
}

std::optional<std::string> session_bus_problem(const EnvReader& env) {
    auto address = session_bus_address(env);
    if (!address) {
        // GLib then starts a bus for the X session itself, as desktops without systemd expect.
        GCharPtr launcher(g_find_program_in_path("dbus-launch"));
        auto display = env("DISPLAY");
        if (launcher && display && !display->empty()) return std::nullopt;
        return std::string(
                   "no D-Bus session bus: neither DBUS_SESSION_BUS_ADDRESS nor "
                   "$XDG_RUNTIME_DIR/bus is there, and dbus-launch cannot start one") +
               without_bus;
    }
    GError* raw_error = nullptr;
    auto connection = adopt_object(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    if (!connection) {
        GErrorPtr error(raw_error);
        return "cannot reach the D-Bus session bus at " + *address + ": " + error->message +
               without_bus;
    }
    return std::nullopt;
}

}  // namespace murmelo::platform
