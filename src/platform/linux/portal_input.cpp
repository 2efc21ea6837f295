#include "platform/linux/portal_input.h"

#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "core/text.h"
#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {
namespace {

// Virtual key -> evdev code of the key at that place on a PC keyboard.
struct KeyPlace {
    std::uint16_t virtual_key;
    std::int32_t evdev;
};

constexpr KeyPlace key_places[] = {
    {0x08, KEY_BACKSPACE},  {0x09, KEY_TAB},       {0x0D, KEY_ENTER},      {0x10, KEY_LEFTSHIFT},
    {0x11, KEY_LEFTCTRL},   {0x12, KEY_LEFTALT},   {0x14, KEY_CAPSLOCK},   {0x1B, KEY_ESC},
    {0x20, KEY_SPACE},      {0x21, KEY_PAGEUP},    {0x22, KEY_PAGEDOWN},   {0x23, KEY_END},
    {0x24, KEY_HOME},       {0x25, KEY_LEFT},      {0x26, KEY_UP},         {0x27, KEY_RIGHT},
    {0x28, KEY_DOWN},       {0x2C, KEY_SYSRQ},     {0x2D, KEY_INSERT},     {0x2E, KEY_DELETE},
    {0x30, KEY_0},          {0x31, KEY_1},         {0x32, KEY_2},          {0x33, KEY_3},
    {0x34, KEY_4},          {0x35, KEY_5},         {0x36, KEY_6},          {0x37, KEY_7},
    {0x38, KEY_8},          {0x39, KEY_9},         {0x41, KEY_A},          {0x42, KEY_B},
    {0x43, KEY_C},          {0x44, KEY_D},         {0x45, KEY_E},          {0x46, KEY_F},
    {0x47, KEY_G},          {0x48, KEY_H},         {0x49, KEY_I},          {0x4A, KEY_J},
    {0x4B, KEY_K},          {0x4C, KEY_L},         {0x4D, KEY_M},          {0x4E, KEY_N},
    {0x4F, KEY_O},          {0x50, KEY_P},         {0x51, KEY_Q},          {0x52, KEY_R},
    {0x53, KEY_S},          {0x54, KEY_T},         {0x55, KEY_U},          {0x56, KEY_V},
    {0x57, KEY_W},          {0x58, KEY_X},         {0x59, KEY_Y},          {0x5A, KEY_Z},
    {0x5B, KEY_LEFTMETA},   {0x5D, KEY_COMPOSE},   {0x60, KEY_KP0},        {0x61, KEY_KP1},
    {0x62, KEY_KP2},        {0x63, KEY_KP3},       {0x64, KEY_KP4},        {0x65, KEY_KP5},
    {0x66, KEY_KP6},        {0x67, KEY_KP7},       {0x68, KEY_KP8},        {0x69, KEY_KP9},
    {0x6A, KEY_KPASTERISK}, {0x6B, KEY_KPPLUS},    {0x6D, KEY_KPMINUS},    {0x6E, KEY_KPDOT},
    {0x6F, KEY_KPSLASH},    {0x70, KEY_F1},        {0x71, KEY_F2},         {0x72, KEY_F3},
    {0x73, KEY_F4},         {0x74, KEY_F5},        {0x75, KEY_F6},         {0x76, KEY_F7},
    {0x77, KEY_F8},         {0x78, KEY_F9},        {0x79, KEY_F10},        {0x7A, KEY_F11},
    {0x7B, KEY_F12},        {0x7C, KEY_F13},       {0x7D, KEY_F14},        {0x7E, KEY_F15},
    {0x7F, KEY_F16},        {0x80, KEY_F17},       {0x81, KEY_F18},        {0x82, KEY_F19},
    {0x83, KEY_F20},        {0xA0, KEY_LEFTSHIFT}, {0xA1, KEY_RIGHTSHIFT}, {0xA2, KEY_LEFTCTRL},
    {0xA3, KEY_RIGHTCTRL},  {0xBA, KEY_SEMICOLON}, {0xBB, KEY_EQUAL},      {0xBC, KEY_COMMA},
    {0xBD, KEY_MINUS},      {0xBE, KEY_DOT},       {0xBF, KEY_SLASH},      {0xC0, KEY_GRAVE},
    {0xDB, KEY_LEFTBRACE},  {0xDC, KEY_BACKSLASH}, {0xDD, KEY_RIGHTBRACE}, {0xDE, KEY_APOSTROPHE},
    {0xE2, KEY_102ND},
};

template <typename T>
using XkbPtr = std::unique_ptr<T, void (*)(T*)>;

void forget(std::vector<std::int32_t>& list, std::int32_t code) {
    if (auto found = std::find(list.begin(), list.end(), code); found != list.end())
        list.erase(found);
}

}  // namespace

std::optional<std::int32_t> evdev_key_code(std::uint16_t virtual_key) {
    for (const auto& place : key_places) {
        if (place.virtual_key == virtual_key) return place.evdev;
    }
    return std::nullopt;
}

std::optional<std::int32_t> evdev_button_code(std::uint8_t button) {
    constexpr std::int32_t buttons[] = {BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};
    if (button > 2) return std::nullopt;
    return buttons[button];
}

Result<KeyboardLayout> KeyboardLayout::from_names(const std::string& layout,
                                                  const std::string& variant) {
    XkbPtr<xkb_context> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    if (!context)
        return make_error("cannot read keyboard layouts (libxkbcommon found no XKB data)");
    xkb_rule_names names{};
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    XkbPtr<xkb_keymap> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    std::string name =
        layout.empty() ? "the default layout" : layout + (variant.empty() ? "" : "+" + variant);
    if (!keymap) return make_error("cannot load the keyboard layout " + name);
    KeyboardLayout result;
    result.m_name = name;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get());
         key <= xkb_keymap_max_keycode(keymap.get()); ++key) {
        // The compositor types in the first group of its layout.
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms);
            for (int i = 0; i < count; ++i) result.m_keysyms.insert(syms[i]);
        }
    }
    return result;
}

Result<KeyboardLayout> KeyboardLayout::of_desktop() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", TRUE)
               : nullptr;
    if (schema) {
        g_settings_schema_unref(schema);
        auto settings = adopt_object(g_settings_new("org.gnome.desktop.input-sources"));
        GVariant* raw = g_settings_get_value(settings.get(), "sources");
        GVariantIter iter;
        g_variant_iter_init(&iter, raw);
        const char* type = nullptr;
        const char* id = nullptr;
        std::optional<std::string> first;
        while (!first && g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
            if (std::string_view(type) == "xkb") first = id;
        }
        g_variant_unref(raw);
        if (first) {
            auto plus = first->find('+');
            return from_names(first->substr(0, plus),
                              plus == std::string::npos ? "" : first->substr(plus + 1));
        }
    }
    return from_names({}, {});
}

Result<std::vector<std::uint32_t>> keysyms_for_text(std::string_view text,
                                                    const KeyboardLayout& layout) {
    std::vector<std::uint32_t> keysyms;
    for (char32_t character : text::code_points(text)) {
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(character);
        if (keysym == XKB_KEY_NoSymbol || !layout.produces(keysym)) {
            std::string shown;
            text::append_utf8(shown, character);
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
            return make_error("cannot type \"" + shown + "\" (" + code + "): the keyboard layout " +
                              layout.name() + " has no key for it");
        }
        keysyms.push_back(keysym);
    }
    return keysyms;
}

PortalInputInjector::PortalInputInjector(SessionStarter start_session,
                                         Result<KeyboardLayout> layout,
                                         std::shared_ptr<PortalSessionShare> share)
    : m_start_session(std::move(start_session)),
      m_layout(std::move(layout)),
      m_share(std::move(share)) {}

PortalInputInjector::~PortalInputInjector() {
    release_held();
    close_session();
}

void PortalInputInjector::close_session() {
    if (!m_session) return;
    // Taken back first: a capture that borrowed it meanwhile sees it closed and lets it go.
    if (m_share) m_share->take_back();
    m_session->close();
    m_session.reset();
}

void PortalInputInjector::release_held() {
    if (!m_session || m_session->ended()) {
        // Whatever the session held went with it.
        m_keys_down.clear();
        m_buttons_down.clear();
        return;
    }
    for (std::int32_t code : std::exchange(m_keys_down, {})) {
        if (auto released = m_session->keyboard_keycode(code, false); !released)
            std::fprintf(stderr, "murmelo: remote input: %s\n", released.error().c_str());
    }
    for (std::int32_t button : std::exchange(m_buttons_down, {})) {
        if (auto released = m_session->pointer_button(button, false); !released)
            std::fprintf(stderr, "murmelo: remote input: %s\n", released.error().c_str());
    }
}

Result<void> PortalInputInjector::begin_control(std::stop_token stop, ControlEnded ended) {
    end_control();
    PortalSession::Options options{PortalAccess::Control, std::nullopt, {}};
    if (ended) options.ended = [ended] { ended(desktop_ended_control); };
    auto started = m_start_session(options, stop);
    if (!started) {
        m_failure = started.error();
        return Error{started.error()};
    }
    m_session = std::move(*started);
    m_reported.reset();
    // GNOME's compositor makes the session's keyboard when the first key comes, and that key
    // reaches no window: a Shift tap goes first, so the peer's first key is not the one lost.
    (void)m_session->keyboard_keycode(KEY_LEFTSHIFT, true);
    (void)m_session->keyboard_keycode(KEY_LEFTSHIFT, false);
    if (m_share) m_share->lend(m_session);
    return {};
}

void PortalInputInjector::end_control() {
    release_held();
    close_session();
    m_failure = "remote control has ended";
}

Result<PortalSession*> PortalInputInjector::session() {
    if (m_session && m_session->ended()) {
        release_held();
        close_session();
        m_failure = desktop_ended_control;
    }
    if (!m_session) return Error{m_failure};
    return m_session.get();
}

void PortalInputInjector::report(const std::string& error, Repeat repeat) {
    if (repeat == Repeat::Once && m_reported == error) return;
    m_reported = error;
    std::fprintf(stderr, "murmelo: remote input: %s\n", error.c_str());
}

Result<PhysicalSize> PortalInputInjector::primary_display_size() {
    auto current = session();
    if (!current) {
        report(current.error(), Repeat::Once);
        return Error{current.error()};
    }
    const auto& stream = (*current)->stream();
    if (stream.width <= 0 || stream.height <= 0)
        return make_error("the desktop shared a monitor without a size");
    return PhysicalSize{static_cast<std::uint32_t>(stream.width),
                        static_cast<std::uint32_t>(stream.height)};
}

Result<void> PortalInputInjector::inject(std::span<const InputEvent> events, std::stop_token stop) {
    if (events.empty()) return {};
    auto current = session();
    if (!current) {
        report(current.error(), Repeat::Once);
        return Error{current.error()};
    }
    m_reported.reset();
    for (const auto& event : events) {
        if (stop.stop_requested() && !is_release(event)) continue;
        if (auto done = inject_one(**current, event, stop); !done) {
            // A call into a session the desktop has just closed may fail before its notice is in.
            if (auto still = session(); !still) {
                report(still.error(), Repeat::Once);
                return Error{still.error()};
            }
            // Every text the peer cannot have typed is said, never dropped in silence.
            report(done.error(), Repeat::Always);
            return done;
        }
    }
    return {};
}

Result<void> PortalInputInjector::inject_one(PortalSession& current, const InputEvent& event,
                                             std::stop_token stop) {
    return std::visit(
        [&](const auto& e) -> Result<void> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PointerMove>) {
                // Moves come in units of the display; the portal takes pixels of the stream.
                const auto& stream = current.stream();
                if (stream.width <= 0 || stream.height <= 0)
                    return make_error("the desktop shared a monitor without a size");
                return current.pointer_motion_absolute(
                    display_pixel(e.x, static_cast<std::uint32_t>(stream.width)),
                    display_pixel(e.y, static_cast<std::uint32_t>(stream.height)));
            } else if constexpr (std::is_same_v<T, PointerButton>) {
                auto code = evdev_button_code(e.button);
                if (!code) return make_error("no mouse button " + std::to_string(e.button));
                auto done = current.pointer_button(*code, e.down);
                if (done && e.down &&
                    std::find(m_buttons_down.begin(), m_buttons_down.end(), *code) ==
                        m_buttons_down.end())
                    m_buttons_down.push_back(*code);
                else if (done && !e.down)
                    forget(m_buttons_down, *code);
                return done;
            } else if constexpr (std::is_same_v<T, Wheel>) {
                return current.pointer_axis_discrete(
                    e.horizontal ? PortalAxis::Horizontal : PortalAxis::Vertical, e.notches);
            } else if constexpr (std::is_same_v<T, VirtualKey>) {
                auto code = evdev_key_code(e.code);
                if (!code) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(e.code));
                    return make_error(std::string("the keyboard has no key for virtual key ") +
                                      hex);
                }
                auto done = current.keyboard_keycode(*code, e.down);
                if (done && e.down &&
                    std::find(m_keys_down.begin(), m_keys_down.end(), *code) == m_keys_down.end())
                    m_keys_down.push_back(*code);
                else if (done && !e.down)
                    forget(m_keys_down, *code);
                return done;
            } else {
                if (!m_layout) return Error{m_layout.error()};
                // Checked whole first: a text is typed completely or not at all.
                auto keysyms = keysyms_for_text(e.text, *m_layout);
                if (!keysyms) return Error{keysyms.error()};
                for (std::uint32_t keysym : *keysyms) {
                    if (stop.stop_requested()) break;
                    if (auto down = current.keyboard_keysym(keysym, true); !down) return down;
                    if (auto up = current.keyboard_keysym(keysym, false); !up) return up;
                }
                return {};
            }
        },
        event);
}

}  // namespace murmelo::platform
