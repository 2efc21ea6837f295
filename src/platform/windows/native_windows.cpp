#include <memory>
#include <string>

#include "platform/native.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/single_instance_pipe.h"
#include "platform/windows/ui_queue.h"
#include "platform/windows/webview2_loader.h"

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
    return Error{
        "this Windows build has no event loop, native dialogs or pointer-press service yet, so it "
        "cannot open its windows; the " +
        std::string(webview2_runtime_name) + " was found in " + runtime->folder().string()};
}

}  // namespace murmelo::platform
