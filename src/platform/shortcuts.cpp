#include "platform/shortcuts.h"

#include <cctype>

namespace murmelo::platform {

std::string spell_shortcut(const Shortcut& shortcut, const ShortcutSpelling& spelling) {
    std::string text;
    if (shortcut.control) text += spelling.control;
    if (shortcut.alt) text += spelling.alt;
    if (shortcut.shift) text += spelling.shift;
    if (shortcut.super) text += spelling.super;
    const auto key = static_cast<unsigned char>(shortcut.key);
    text += static_cast<char>(spelling.lower_case_key ? std::tolower(key) : key);
    return text;
}

}  // namespace murmelo::platform
