#include "platform/linux/x11_error_trap.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace murmelo::platform {
namespace {

std::mutex registry_mutex;
std::vector<std::pair<Display*, std::uint64_t>>& registry() {
    static std::vector<std::pair<Display*, std::uint64_t>> displays;
    return displays;
}
std::atomic<XErrorHandler> previous_handler{nullptr};
std::once_flag installed;

int handle_error(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(registry_mutex);
        auto& displays = registry();
        auto found = std::find_if(displays.begin(), displays.end(),
                                  [display](const auto& entry) { return entry.first == display; });
        if (found != displays.end()) {
            ++found->second;
            return 0;
        }
    }
    XErrorHandler previous = previous_handler.load();
    return previous ? previous(display, error) : 0;
}

}  // namespace

void install_x_error_handler() {
    std::call_once(installed, [] { previous_handler.store(XSetErrorHandler(handle_error)); });
}

void trap_x_errors(Display* display) {
    install_x_error_handler();
    std::lock_guard lock(registry_mutex);
    registry().emplace_back(display, 0);
}

void untrap_x_errors(Display* display) {
    std::lock_guard lock(registry_mutex);
    std::erase_if(registry(), [display](const auto& entry) { return entry.first == display; });
}

std::uint64_t trapped_x_errors(Display* display) {
    std::lock_guard lock(registry_mutex);
    for (const auto& [known, count] : registry()) {
        if (known == display)
            return count;
    }
    return 0;
}

}  // namespace murmelo::platform
