#pragma once

#include <string>

#include "core/result.h"

namespace murmelo::platform {

class Notifications {
public:
    virtual ~Notifications() = default;
    // Shows a desktop notification with only a title and a body; the error is the service's text.
    virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

}  // namespace murmelo::platform
