#pragma once

#include <filesystem>
#include <string_view>

#include "platform/updater.h"

namespace murmelo::platform {

inline constexpr std::string_view package_managed_error =
    "installed by the system package manager; update with it";

// Whether dpkg installed this executable as part of `package`: the package's file list, in the
// dpkg database of the tree the file sits in (/ normally, or the root given to dpkg --root),
// names it. Such a file is the package manager's to replace, never the program's.
bool installed_by_package_manager(const std::filesystem::path& executable,
                                  std::string_view package);

// On Linux the package is the new executable: it takes the running file's place atomically,
// and the caller then restarts or exits. An executable the package manager installed is left
// alone.
class ExecutableReplacer final : public PackageInstaller {
public:
    ExecutableReplacer(std::filesystem::path executable, std::string_view package);
    // The file this process was started from, resolved now (later it may name a replaced inode).
    static std::filesystem::path running_executable();

    Result<void> install(std::string_view package) override;

private:
    std::filesystem::path m_executable;
    bool m_package_managed;
};

}  // namespace murmelo::platform
