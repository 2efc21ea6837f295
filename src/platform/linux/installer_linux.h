#pragma once

#include <filesystem>

#include "platform/updater.h"

namespace murmelo::platform {

// On Linux the package is the new executable: it takes the running file's place atomically,
// and the caller then restarts or exits.
class ExecutableReplacer final : public PackageInstaller {
public:
    explicit ExecutableReplacer(std::filesystem::path executable);
    // The file this process was started from, resolved now (later it may name a replaced inode).
    static std::filesystem::path running_executable();

    Result<void> install(std::string_view package) override;

private:
    std::filesystem::path m_executable;
};

}  // namespace murmelo::platform
