#include "platform/app_icon.h"

#include <cstdio>

#include "core/file_io.h"

namespace murmelo::platform {

std::filesystem::path install_icon(const AppPaths& paths, std::string_view png) {
    auto data = paths.data_dir();
    if (!data || png.empty()) return {};
    auto path = *data / "icons" / "app.png";
    if (auto current = file_io::read_file(path); current && *current == png) return path;
    auto written = file_io::create_directories(path.parent_path());
    if (written)
        written = file_io::write_file_atomically(path, png, file_io::Permissions::UserDefault);
    if (!written) {
        std::fprintf(stderr, "murmelo: cannot write the application icon: %s\n",
                     written.error().c_str());
        return {};
    }
    return path;
}

}  // namespace murmelo::platform
