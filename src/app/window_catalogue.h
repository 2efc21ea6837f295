#pragma once

#include <array>
#include <string_view>

#include "platform/window_manager.h"

namespace murmelo::app {

// The program's windows by label. Every label is written here once.
namespace window_label {
inline constexpr std::string_view main = "main";
inline constexpr std::string_view ask = "ask";
inline constexpr std::string_view banner = "banner";
inline constexpr std::string_view border_top = "border-top";
inline constexpr std::string_view border_bottom = "border-bottom";
inline constexpr std::string_view border_left = "border-left";
inline constexpr std::string_view border_right = "border-right";
inline constexpr std::string_view minibar = "minibar";
inline constexpr std::string_view remote_banner = "remote-banner";
}  // namespace window_label

// The common look of a kind of window; each builder adds size, place, colours and script.
enum class WindowPreset {
    Main,       // the chat service: an ordinary framed window
    Prompt,     // frameless, fixed, on top, takes the focus and shows in the taskbar
    Indicator,  // frameless, fixed, on top, never takes the focus, not in the taskbar
    Overlay,    // a click-through strip above everything
};

enum class Draggable { No, Yes };

struct WindowEntry {
    std::string_view label;
    std::string_view own_page;  // the embedded page it shows; empty for the remote service page
    WindowPreset preset;
    Draggable draggable;  // its page may move it by its drag regions
};

inline constexpr std::array<WindowEntry, 9> window_catalogue = {{
    {window_label::main, "", WindowPreset::Main, Draggable::No},
    {window_label::ask, "ask.html", WindowPreset::Prompt, Draggable::Yes},
    {window_label::banner, "banner.html", WindowPreset::Indicator, Draggable::Yes},
    {window_label::border_top, "border.html", WindowPreset::Overlay, Draggable::No},
    {window_label::border_bottom, "border.html", WindowPreset::Overlay, Draggable::No},
    {window_label::border_left, "border.html", WindowPreset::Overlay, Draggable::No},
    {window_label::border_right, "border.html", WindowPreset::Overlay, Draggable::No},
    {window_label::minibar, "minibar.html", WindowPreset::Indicator, Draggable::Yes},
    {window_label::remote_banner, "remote-banner.html", WindowPreset::Indicator, Draggable::Yes},
}};

// nullptr for a label the program does not have.
const WindowEntry* find_window(std::string_view label);

// The attributes every window of this label starts from: label, page (own pages only) and preset.
platform::WindowAttributes catalogue_attributes(std::string_view label);

}  // namespace murmelo::app
