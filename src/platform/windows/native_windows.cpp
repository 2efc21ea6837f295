#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/native.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/single_instance_pipe.h"
#include "platform/windows/ui_queue.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

// The pipe's listener hands second launches to the thread that runs the message loop: the one
// that asked for the lock, which is the UI thread.
class UiThreadSingleInstance final : public SingleInstance {
public:
    explicit UiThreadSingleInstance(std::string_view app_id) : m_pipe(app_id, m_queue.poster()) {}

    Result<InstanceRole> acquire(
        const std::vector<std::string>& arguments,
        std::function<void(std::vector<std::string>)> on_second_launch) override {
        return m_pipe.acquire(arguments, std::move(on_second_launch));
    }

private:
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

}  // namespace

std::unique_ptr<SingleInstance> create_single_instance(std::string_view app_id) {
    return std::make_unique<UiThreadSingleInstance>(app_id);
}

std::unique_ptr<AppPaths> create_app_paths(std::string_view app_id) {
    return std::make_unique<WindowsAppPaths>(app_id);
}

Result<std::unique_ptr<NativePlatform>> create_native_platform(NativeOptions) {
    // Every window is a web view: without the runtime there is nothing to show, so say which
    // piece is missing before anything else starts.
    auto runtime = WebView2Runtime::load();
    if (!runtime) return Error{runtime.error()};
    if (auto prepared = prepare_ui_thread(); !prepared) return Error{prepared.error()};
    return Error{
        "this Windows build has no event loop, native dialogs or pointer-press service yet, so it "
        "cannot open its windows; the " +
        std::string(webview2_runtime_name) + " was found in " +
        win32::to_utf8(runtime->folder().wstring())};
}

}  // namespace murmelo::platform
