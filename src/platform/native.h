#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/platform.h"

namespace murmelo::platform {

struct NativeOptions {
    std::vector<std::string> arguments;  // the program's command line, argv[0] included
    std::string app_id;
    std::string product_name;
    // The bytes of a page carried in the executable, by file name; nullopt when unknown.
    std::function<std::optional<std::string_view>(std::string_view file_name)> own_pages;
    // The application icon as PNG bytes; it is written into the user's data folder once.
    std::string_view icon_png;
    UpdaterConfig updater;
    // The name the program's Debian package has; a copy that package installed is updated by
    // the package manager, not by the program.
    std::string package_name;
    // Start-up problems the program goes on without (no sandbox for web content, no session
    // bus), one line each, for the user to see and act on.
    std::function<void(std::string_view message)> warn;
};

// The operating system's implementation of every platform service, built in the order start-up
// needs. Which backend this is gets decided by the build, not by this interface.
class NativePlatform {
public:
    virtual ~NativePlatform() = default;

    virtual Platform& services() = 0;
    // The application icon on disk, for the tray and the desktop entry; empty if it could not be
    // written.
    virtual std::filesystem::path icon_path() const = 0;
    // The synthetic-input service, made on the input thread and for it alone; never null. Where
    // input cannot work, every call of it fails with the reason.
    virtual std::unique_ptr<InputInjector> create_input_injector() = 0;
    // Runs the event loop until the shell exits; returns the exit code.
    virtual int run() = 0;
};

Result<std::unique_ptr<NativePlatform>> create_native_platform(NativeOptions options);

// The one-process-per-user lock. It needs no display, so a second launch hands over before
// anything else starts.
std::unique_ptr<SingleInstance> create_single_instance(std::string_view app_id);

// The program's command line as UTF-8, argv[0] included. Where the C runtime's argv is not the
// command line as given (Windows passes it in the system's code page), it is read again.
std::vector<std::string> program_arguments(int argc, char** argv);

// The program's folders (settings, data, logs); they need no display either.
std::unique_ptr<AppPaths> create_app_paths(std::string_view app_id);

}  // namespace murmelo::platform
