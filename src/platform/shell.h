#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::platform {

// The event loop and the process-level services of the web-view shell.
class Shell {
public:
    virtual ~Shell() = default;

    // Runs the work on the UI thread, after the current callback; callable from any thread.
    virtual void post_to_ui(std::function<void()> work) = 0;
    // Runs the work on the UI thread once the delay has passed; callable from any thread.
    virtual void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    virtual bool on_ui_thread() const = 0;

    // Ends the event loop and the process with the given exit code.
    virtual void exit(int code) = 0;
    // Starts the executable again with the same arguments, then exits with code 0.
    virtual void restart() = 0;

    virtual std::optional<std::string> environment_variable(std::string_view name) const = 0;

    // The system's alert sound; callable from any thread.
    virtual void beep() = 0;
};

}  // namespace murmelo::platform
