#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::platform {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Where Google Chrome is installed on Windows: each of ProgramFiles, ProgramFiles(x86) and
// LOCALAPPDATA (when set) joined with Google\Chrome\Application\chrome.exe, in that order.
std::vector<std::filesystem::path> windows_chrome_candidates(const EnvironmentLookup& environment);

// On Linux: the Chrome launchers found through PATH first (a user's own PATH is the more
// specific choice), then the standard install location of Google's packages.
std::vector<std::filesystem::path> linux_chrome_candidates(const EnvironmentLookup& environment);

}  // namespace murmelo::platform
