#include "app/window_catalogue.h"

#include <algorithm>

namespace murmelo::app {

const WindowEntry* find_window(std::string_view label) {
    auto found = std::find_if(window_catalogue.begin(), window_catalogue.end(),
                              [&](const WindowEntry& entry) { return entry.label == label; });
    return found == window_catalogue.end() ? nullptr : &*found;
}

platform::WindowAttributes catalogue_attributes(std::string_view label) {
    platform::WindowAttributes attributes;
    attributes.label = std::string(label);
    const WindowEntry* entry = find_window(label);
    if (!entry) return attributes;
    if (!entry->own_page.empty())
        attributes.page = platform::PageSource::own_page(std::string(entry->own_page));
    switch (entry->preset) {
        case WindowPreset::Main:
            break;
        case WindowPreset::Prompt:
        case WindowPreset::Indicator:
            attributes.decorations = false;
            attributes.resizable = false;
            attributes.minimizable = false;
            attributes.maximizable = false;
            attributes.always_on_top = true;
            attributes.focused = entry->preset == WindowPreset::Prompt;
            attributes.skip_taskbar = entry->preset == WindowPreset::Indicator;
            break;
        case WindowPreset::Overlay:
            attributes.kind = platform::WindowKind::Overlay;
            attributes.visible = false;
            attributes.resizable = false;
            attributes.decorations = false;
            attributes.shadow = false;
            attributes.always_on_top = true;
            attributes.focused = false;
            attributes.focusable = false;
            attributes.skip_taskbar = true;
            break;
    }
    return attributes;
}

}  // namespace murmelo::app
