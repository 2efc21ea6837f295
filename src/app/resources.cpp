#include "app/resources.h"

#include <algorithm>

namespace murmelo::resources {
namespace {

constexpr std::string_view bridge_name = "bridge.js";

std::optional<std::string_view> find(std::string_view name) {
    auto files = embedded_files();
    auto found = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.name == name; });
    if (found == files.end())
        return std::nullopt;
    return found->bytes;
}

}  // namespace

std::string_view bridge_script() { return find(bridge_name).value_or(std::string_view()); }

std::optional<std::string_view> own_page(std::string_view file_name) {
    if (!file_name.ends_with(".html"))
        return std::nullopt;
    return find(file_name);
}

std::string_view icon_png() { return find("icon.png").value_or(std::string_view()); }

}  // namespace murmelo::resources
