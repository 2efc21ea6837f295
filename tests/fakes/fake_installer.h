#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater.h"

namespace murmelo::fakes {

// Records what it was asked to install; fails with a set text when told to.
class FakePackageInstaller final : public platform::PackageInstaller {
public:
    Result<void> install(std::string_view package) override;

    void fail_with(std::optional<std::string> error);
    std::vector<std::string> installed() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_error;
    std::vector<std::string> m_installed;
};

}  // namespace murmelo::fakes
