#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"

namespace murmelo::fakes {

class FakeSingleInstance final : public platform::SingleInstance {
public:
    Result<platform::InstanceRole> acquire(
        const std::vector<std::string>& arguments,
        std::function<void(std::vector<std::string>)> on_second_launch) override;

    void set_role(platform::InstanceRole role);
    void fail(std::optional<std::string> error);
    int acquire_count() const;
    std::optional<std::vector<std::string>> acquired_arguments() const;  // of the last acquire
    // Another launch hands over its arguments; runs the handler only in the primary.
    bool second_launch(std::vector<std::string> arguments);

private:
    mutable std::mutex m_mutex;
    platform::InstanceRole m_role = platform::InstanceRole::Primary;
    std::optional<std::string> m_failure;
    int m_acquire_count = 0;
    std::optional<std::vector<std::string>> m_arguments;
    std::function<void(std::vector<std::string>)> m_on_second_launch;
};

}  // namespace murmelo::fakes
