#pragma once

#include <filesystem>
#include <string_view>

#include "platform/paths.h"

namespace murmelo::platform {

// Writes the application's icon into the user's data folder, where the tray and the desktop can
// load it from a file, and returns its path; rewritten only when the bytes changed. An empty path
// when there is no icon or it cannot be written: everything that shows it falls back to none.
std::filesystem::path install_icon(const AppPaths& paths, std::string_view png);

}  // namespace murmelo::platform
