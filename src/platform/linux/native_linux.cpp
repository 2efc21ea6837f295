#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>

#include "platform/app_icon.h"
#include "platform/http_curl.h"
#include "platform/linux/capture_x11.h"
#include "platform/linux/data_protection_linux.h"
#include "platform/linux/deep_links_desktop.h"
#include "platform/linux/desktop_session.h"
#include "platform/linux/dialogs_gtk.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/input_x11.h"
#include "platform/linux/installer_linux.h"
#include "platform/linux/notifications_libnotify.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/portal_capture.h"
#include "platform/linux/portal_input.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/process_setup.h"
#include "platform/linux/pointer_presses_x11.h"
#include "platform/linux/shortcuts_x11.h"
#include "platform/linux/single_instance_socket.h"
#include "platform/linux/tray_appindicator.h"
#include "platform/linux/webkit_sandbox.h"
#include "platform/linux/webkit_windows.h"
#include "platform/native.h"

namespace murmelo::platform {
namespace {

// Stands in for the input service when it cannot work here, saying why on every call.
class InputUnavailable final : public InputInjector {
public:
    explicit InputUnavailable(std::string reason) : m_reason(std::move(reason)) {}
    Result<PhysicalSize> primary_display_size() override { return Error{m_reason}; }
    Result<void> inject(std::span<const InputEvent>, std::stop_token) override { return Error{m_reason}; }

private:
    std::string m_reason;
};

// The desktop portal's connection, made when input or capture first needs it and shared by both,
// and the control session input lends to capture.
class PortalConnection {
public:
    const std::shared_ptr<PortalSessionShare> control = std::make_shared<PortalSessionShare>();

    Result<std::shared_ptr<PortalBus>> bus() {
        std::lock_guard lock(m_mutex);
        if (!m_bus) {
            auto connected = PortalBus::connect();
            if (!connected) return Error{connected.error()};
            m_bus = std::move(*connected);
        }
        return m_bus;
    }

    Result<std::unique_ptr<PortalSession>> start(const PortalSession::Options& options,
                                                 std::stop_token stop = {}) {
        auto connected = bus();
        if (!connected) return Error{connected.error()};
        return PortalSession::start(*connected, options, std::move(stop));
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<PortalBus> m_bus;
};

// Under Wayland, X clients (the program's windows run on XWayland) cannot see or drive other
// windows: capture goes through the desktop's ScreenCast portal instead.
std::unique_ptr<ScreenCapture> create_screen_capture(
    SessionType session, const std::shared_ptr<PortalConnection>& portal, const AppPaths& paths) {
    if (session == SessionType::X11) return std::make_unique<X11ScreenCapture>();
    std::optional<std::filesystem::path> token_file;
    if (auto settings = paths.settings_dir()) token_file = *settings / "screen-capture-token";
    return std::make_unique<PortalScreenCapture>(
        [portal](const PortalSession::Options& options) { return portal->start(options); },
        std::move(token_file), portal->control);
}

// Under Wayland an X client sees keys only while one of its windows has the focus: Ctrl+Alt+S
// goes through the desktop's GlobalShortcuts portal where it has one. `unavailable` says why not.
std::unique_ptr<GlobalShortcuts> create_global_shortcuts(SessionType session,
                                                         const NativeOptions& options,
                                                         std::string& unavailable) {
    if (session == SessionType::Wayland) {
        // Asked once at start-up: a portal that does not answer soon is not waited for.
        auto bus = PortalBus::connect({std::chrono::seconds(3), std::chrono::minutes(5)});
        // Should the desktop turn the shortcut down later, X11's still sees it for X clients.
        auto fallback = [] { return std::make_unique<X11GlobalShortcuts>(); };
        auto portal = bus ? PortalGlobalShortcuts::create(
                                std::move(*bus), {options.product_name, options.warn, fallback})
                          : Result<std::unique_ptr<PortalGlobalShortcuts>>(Error{bus.error()});
        if (portal) return std::move(*portal);
        unavailable = portal.error();
    }
    return std::make_unique<X11GlobalShortcuts>();
}

class LinuxNativePlatform final : public NativePlatform {
public:
    LinuxNativePlatform(std::unique_ptr<LinuxShell> shell,
                        std::unique_ptr<GlobalShortcuts> shortcuts, NativeOptions options)
        : m_options(std::move(options)),
          m_shell(std::move(shell)),
          m_shortcuts(std::move(shortcuts)),
          m_icon(install_icon(m_paths, m_options.icon_png)),
          m_deep_links(DesktopEntry{m_options.app_id, m_options.product_name, m_icon, {}}),
          m_notifications(m_options.product_name),
          m_windows(m_options.own_pages, WebViewOptions{web_data_dir(), true}),
          m_data_protection(m_paths, std::make_unique<LibsecretStore>()),
          m_http(m_options.updater.allow_loopback_http),
          m_installer(ExecutableReplacer::running_executable(), m_options.package_name),
          m_session(detect_session_type()),
          m_portal(std::make_shared<PortalConnection>()),
          m_capture(create_screen_capture(m_session, m_portal, m_paths)),
          m_services{*m_shell,
                     m_windows,
                     m_tray,
                     *m_shortcuts,
                     m_pointer_presses,
                     m_opener,
                     m_dialogs,
                     m_notifications,
                     m_deep_links,
                     m_data_protection,
                     m_paths,
                     *m_capture,
                     m_options.updater,
                     m_http,
                     m_installer,
                     RemoteControlLimits{portal_unattended_refusal(read_process_env)}} {
        if (!m_icon.empty())
            gtk_window_set_default_icon_from_file(m_icon.c_str(), nullptr);
    }

    Platform& services() override { return m_services; }
    std::filesystem::path icon_path() const override { return m_icon; }
    std::unique_ptr<InputInjector> create_input_injector() override {
        if (m_session == SessionType::Wayland) {
            return std::make_unique<PortalInputInjector>(
                [portal = m_portal](const PortalSession::Options& options, std::stop_token stop) {
                    return portal->start(options, std::move(stop));
                },
                KeyboardLayout::of_desktop(), m_portal->control);
        }
        auto injector = X11InputInjector::create();
        if (!injector)
            return std::make_unique<InputUnavailable>(injector.error());
        return std::move(*injector);
    }
    int run() override { return m_shell->run(); }

private:
    std::filesystem::path web_data_dir() const {
        auto data = m_paths.data_dir();
        return data ? *data / "webview" : std::filesystem::path();
    }

    NativeOptions m_options;
    std::unique_ptr<LinuxShell> m_shell;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    LinuxAppPaths m_paths;
    std::filesystem::path m_icon;
    DesktopFileDeepLinks m_deep_links;
    LinuxOpener m_opener;
    GtkDialogs m_dialogs;
    LibnotifyNotifications m_notifications;
    X11PointerPresses m_pointer_presses;
    LinuxTray m_tray;
    LinuxWindowManager m_windows;
    LinuxDataProtection m_data_protection;
    CurlHttpClient m_http;
    ExecutableReplacer m_installer;
    SessionType m_session;
    std::shared_ptr<PortalConnection> m_portal;
    std::unique_ptr<ScreenCapture> m_capture;
    Platform m_services;
};

}  // namespace

std::unique_ptr<SingleInstance> create_single_instance(std::string_view app_id) {
    return std::make_unique<SocketSingleInstance>(app_id);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::unique_ptr<AppPaths> create_app_paths(std::string_view app_id) {
    return std::make_unique<LinuxAppPaths>(read_process_env, app_id);
}

Result<std::unique_ptr<NativePlatform>> create_native_platform(NativeOptions options) {
    set_up_process();
    // Before WebKit writes cookies and storage there: folders that an older version (or
    // WebKit itself) made with the default mode are closed to other users.
    for (const auto& failure : restrict_app_folders(LinuxAppPaths()))
        std::fprintf(stderr, "murmelo: cannot make a folder private: %s\n", failure.c_str());
    if (auto display = check_display(); !display) return Error{display.error()};
    // The sandbox trial (a bwrap child) runs while GTK starts; its verdict is collected below.
    start_webkit_sandbox_check();
    auto shell = LinuxShell::create(options.arguments);
    if (!shell)
        return Error{shell.error() + " " + read_process_env("DISPLAY").value_or("") +
                     " (is the X server running, and may this user open it?)"};
    if (installed_by_package_manager(ExecutableReplacer::running_executable(),
                                     options.package_name))
        options.updater.unavailable = std::string(package_managed_error);
    const SessionType session = detect_session_type();
    std::string shortcut_unavailable;
    auto shortcuts = create_global_shortcuts(session, options, shortcut_unavailable);
    if (options.warn) {
        if (auto bus = session_bus_problem()) options.warn(*bus);
        if (session == SessionType::Wayland && shortcut_unavailable.empty())
            options.warn(
                "Wayland session: remote control and screen capture go through the desktop's "
                "permission dialogs; Ctrl+Alt+S goes through the desktop's global-shortcut portal, "
                "which may ask once to allow it");
        else if (session == SessionType::Wayland)
            options.warn(
                "Wayland session: remote control and screen capture go through the desktop's "
                "permission dialogs; the global Ctrl+Alt+S is unavailable (" +
                shortcut_unavailable +
                "), it is seen only while an XWayland window has the focus: the banner's Stop "
                "button and the tray's item stop control everywhere");
    }
    auto warn = options.warn;
    // The window manager collects the sandbox verdict before its first web view (WebKit aborts
    // the program when its sandbox fails), as late as it can so the trial overlaps the rest.
    std::unique_ptr<NativePlatform> native = std::make_unique<LinuxNativePlatform>(
        std::move(*shell), std::move(shortcuts), std::move(options));
    if (auto sandbox = webkit_sandbox_check(); !sandbox && warn)
        warn("web pages run without WebKit's sandbox: " + sandbox.error());
    return native;
}

}  // namespace murmelo::platform
