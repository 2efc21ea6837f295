#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace murmelo::platform {

class TrayMenuItem {
public:
    virtual ~TrayMenuItem() = default;
    virtual Result<void> set_enabled(bool enabled) = 0;
};

struct TrayMenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
};

enum class MouseButton { Left, Middle, Right };
enum class ButtonState { Pressed, Released };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

struct TrayDescription {
    std::string id;
    std::string tooltip;
    std::string icon_path;  // empty: no icon
    std::vector<TrayMenuEntry> menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Builds the icon and its menu; returns the menu items by id (separators left out), in order.
    virtual Result<std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>>> create(
        TrayDescription description) = 0;
};

}  // namespace murmelo::platform
