#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/app_icon.h"
#include "platform/http_curl.h"
#include "platform/native.h"
#include "platform/windows/capture_gdi.h"
#include "platform/windows/data_protection_windows.h"
#include "platform/windows/deep_links_registry.h"
#include "platform/windows/dialogs_windows.h"
#include "platform/windows/input_windows.h"
#include "platform/windows/installer_msi.h"
#include "platform/windows/opener_windows.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/pointer_presses_hook.h"
#include "platform/windows/shortcuts_hotkey.h"
#include "platform/windows/single_instance_pipe.h"
#include "platform/windows/tray_notify_icon.h"
#include "platform/windows/ui_queue.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_windows.h"
#include "platform/windows/win32_shell.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

// The pipe's listener hands second launches to the thread that runs the message loop: the one
// that asked for the lock, which is the UI thread. The lock is taken before the shell exists, so
// it brings its own queue on that thread.
class UiThreadSingleInstance final : public SingleInstance {
public:
    explicit UiThreadSingleInstance(std::string_view app_id) : m_pipe(app_id, m_queue.poster()) {
        s_current = this;
    }
    ~UiThreadSingleInstance() override {
        if (s_current == this) s_current = nullptr;
    }

    Result<InstanceRole> acquire(
        const std::vector<std::string>& arguments,
        std::function<void(std::vector<std::string>)> on_second_launch) override {
        return m_pipe.acquire(arguments, std::move(on_second_launch));
    }

    // The process's lock, for the shell's end: a restarted program must find it free.
    static void release_current() {
        if (s_current) s_current->m_pipe.release();
    }

private:
    static inline UiThreadSingleInstance* s_current = nullptr;
    UiQueue m_queue;
    PipeSingleInstance m_pipe;
};

// What the UI thread needs before its first window: web views live in a single-threaded COM
// apartment, and sizes are the monitors' own pixels (the program scales by each monitor's DPI
// itself instead of letting the system stretch its bitmaps).
Result<void> prepare_ui_thread() {
    // Windows 10 1703 and later know the second version; older systems (and Wine 8) the first.
    // A manifest that already chose leaves both refused, which is fine.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
        !SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) &&
        GetLastError() != ERROR_ACCESS_DENIED)
        std::fprintf(stderr, "murmelo: windows are scaled by the system: %s\n",
                     win32::last_error().message.c_str());
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com))
        return Error{"cannot start COM for the web views: " +
                     win32::os_error(static_cast<DWORD>(com)).message};
    return {};
}

std::filesystem::path web_data_dir(const AppPaths& paths) {
    auto data = paths.data_dir();
    return data ? *data / "webview" : std::filesystem::path();
}

class WindowsNativePlatform final : public NativePlatform {
public:
    WindowsNativePlatform(std::unique_ptr<Win32Shell> shell, WebView2Runtime runtime,
                          std::filesystem::path executable, NativeOptions options)
        : m_options(std::move(options)),
          m_shell(std::move(shell)),
          m_paths(m_options.app_id),
          m_icon(install_icon(m_paths, m_options.icon_png)),
          m_windows(std::move(runtime), web_data_dir(m_paths), m_options.own_pages, post()),
          m_pointer_presses(post()),
          m_opener([](std::string_view name) { return win32::environment(name); }),
          m_dialogs(*m_shell),
          m_notifications(m_tray),
          m_deep_links(std::move(executable), win32::to_wide(m_options.product_name)),
          m_http(m_options.updater.allow_loopback_http),
          m_services{*m_shell,
                     m_windows,
                     m_tray,
                     m_shortcuts,
                     m_pointer_presses,
                     m_opener,
                     m_dialogs,
                     m_notifications,
                     m_deep_links,
                     m_data_protection,
                     m_paths,
                     m_capture,
                     m_options.updater,
                     m_http,
                     m_installer} {
        // Before a restart starts the new process, which must become the primary instance.
        m_shell->add_exit_hook([] { UiThreadSingleInstance::release_current(); });
        // The hook thread ends with the loop, not with whatever destroys the platform later.
        m_shell->add_exit_hook([this] { m_pointer_presses.unwatch(); });
    }

    Platform& services() override { return m_services; }
    std::filesystem::path icon_path() const override { return m_icon; }
    std::unique_ptr<InputInjector> create_input_injector() override {
        return std::make_unique<WindowsInputInjector>();
    }
    int run() override { return m_shell->run(); }

private:
    std::function<void(std::function<void()>)> post() {
        return [shell = m_shell.get()](std::function<void()> work) {
            shell->post_to_ui(std::move(work));
        };
    }

    NativeOptions m_options;
    std::unique_ptr<Win32Shell> m_shell;
    WindowsAppPaths m_paths;
    std::filesystem::path m_icon;
    WebView2WindowManager m_windows;
    NotifyIconTray m_tray;
    HotkeyShortcuts m_shortcuts;
    HookPointerPresses m_pointer_presses;
    WindowsOpener m_opener;
    Win32Dialogs m_dialogs;
    BalloonNotifications m_notifications;
    RegistryDeepLinks m_deep_links;
    WindowsDataProtection m_data_protection;
    GdiScreenCapture m_capture;
    CurlHttpClient m_http;
    MsiInstaller m_installer;
    Platform m_services;
};

}  // namespace

std::unique_ptr<SingleInstance> create_single_instance(std::string_view app_id) {
    return std::make_unique<UiThreadSingleInstance>(app_id);
}

// The C runtime's argv has been through the system's code page, which loses any character
// outside it (a link's, a user folder's); the wide command line keeps them.
std::vector<std::string> program_arguments(int, char**) { return process_arguments(); }

std::unique_ptr<AppPaths> create_app_paths(std::string_view app_id) {
    return std::make_unique<WindowsAppPaths>(app_id);
}

Result<std::unique_ptr<NativePlatform>> create_native_platform(NativeOptions options) {
    // Every window is a web view: without the runtime there is nothing to show, so say which
    // piece is missing before anything else starts.
    auto runtime = WebView2Runtime::load();
    if (!runtime) return Error{runtime.error()};
    if (auto prepared = prepare_ui_thread(); !prepared) return Error{prepared.error()};
    auto executable = running_executable();
    if (!executable) return Error{executable.error()};
    auto shell = Win32Shell::create(*executable, options.arguments);
    if (!shell) return Error{shell.error()};
    std::unique_ptr<NativePlatform> native = std::make_unique<WindowsNativePlatform>(
        std::move(*shell), std::move(*runtime), std::move(*executable), std::move(options));
    return native;
}

}  // namespace murmelo::platform
