#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace murmelo::resources {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// Every file compiled into the executable: the bridge script and the pages.
std::span<const EmbeddedFile> embedded_files();

// The script that gives the main window's pages `window.murmeloHelper`.
std::string_view bridge_script();

// One of the pages carried in the executable ("ask.html"), if there is such a page.
std::optional<std::string_view> own_page(std::string_view file_name);

// The application icon, PNG.
std::string_view icon_png();

}  // namespace murmelo::resources
