#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace murmelo::platform {

// URL-scheme registration for the current user and delivery of the links the program receives.
class DeepLinks {
public:
    virtual ~DeepLinks() = default;
    // Writes the desktop's own records, so it belongs on the blocking pool; one call at a time.
    virtual Result<void> register_scheme(const std::string& scheme) = 0;
    // The handler runs on the UI thread with the links of one announcement, in order.
    virtual void set_handler(std::function<void(const std::vector<std::string>& urls)> handler) = 0;
    // Announces links the program received (on its own command line or from a second launch).
    virtual void deliver(const std::vector<std::string>& urls) = 0;
};

}  // namespace murmelo::platform
