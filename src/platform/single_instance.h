#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace murmelo::platform {

enum class InstanceRole { Primary, Secondary };

// One process per user. A second launch hands its arguments to the first and should then end.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Primary: on_second_launch later runs on the UI thread with each later launch's arguments.
    // Secondary: the arguments were handed to the running process.
    virtual Result<InstanceRole> acquire(const std::vector<std::string>& arguments,
                                         std::function<void(std::vector<std::string>)> on_second_launch) = 0;
};

}  // namespace murmelo::platform
