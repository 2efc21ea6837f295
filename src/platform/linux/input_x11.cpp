#include "platform/linux/input_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/text.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_monitors.h"
#include "platform/linux/x11_owned.h"

namespace murmelo::platform {
namespace {

// Clients look a key code up when they read the event, so a character keeps its key code for as
// long as it can: free key codes stay bound until typing has rested this long (checked at the next
// input) or the injector goes, and one is taken for another character only after it has had
// `typing_settle` to be read (a loaded machine delays readers by more than 100 ms). A borrowed
// real key gets its meaning back after every text.
constexpr auto typing_settle = std::chrono::milliseconds(500);
constexpr auto typing_rest = std::chrono::seconds(2);
// The primary monitor is kept between moves and asked again when XRandR reports a change of
// screen, CRTC or output. Monitors that clients define (xrandr --setmonitor) change without any
// event, so a position older than this is asked again too, at most once per batch.
constexpr auto primary_recheck = std::chrono::seconds(1);
using Clock = std::chrono::steady_clock;

// Where each virtual key sits on a US keyboard: the XKB key name of that position, and the
// unshifted keysym there for servers without XKB key names.
struct KeyPosition {
    std::uint16_t virtual_key;
    const char* xkb_name;
    KeySym us_keysym;
};

constexpr KeyPosition key_positions[] = {
    {0x08, "BKSP", XK_BackSpace}, {0x09, "TAB", XK_Tab},          {0x0D, "RTRN", XK_Return},
    {0x10, "LFSH", XK_Shift_L},   {0x11, "LCTL", XK_Control_L},   {0x12, "LALT", XK_Alt_L},
    {0x14, "CAPS", XK_Caps_Lock}, {0x1B, "ESC", XK_Escape},       {0x20, "SPCE", XK_space},
    {0x21, "PGUP", XK_Prior},     {0x22, "PGDN", XK_Next},        {0x23, "END", XK_End},
    {0x24, "HOME", XK_Home},      {0x25, "LEFT", XK_Left},        {0x26, "UP", XK_Up},
    {0x27, "RGHT", XK_Right},     {0x28, "DOWN", XK_Down},        {0x2C, "PRSC", XK_Print},
    {0x2D, "INS", XK_Insert},     {0x2E, "DELE", XK_Delete},      {0x30, "AE10", XK_0},
    {0x31, "AE01", XK_1},         {0x32, "AE02", XK_2},           {0x33, "AE03", XK_3},
    {0x34, "AE04", XK_4},         {0x35, "AE05", XK_5},           {0x36, "AE06", XK_6},
    {0x37, "AE07", XK_7},         {0x38, "AE08", XK_8},           {0x39, "AE09", XK_9},
    {0x41, "AC01", XK_a},         {0x42, "AB05", XK_b},           {0x43, "AB03", XK_c},
    {0x44, "AC03", XK_d},         {0x45, "AD03", XK_e},           {0x46, "AC04", XK_f},
    {0x47, "AC05", XK_g},         {0x48, "AC06", XK_h},           {0x49, "AD08", XK_i},
    {0x4A, "AC07", XK_j},         {0x4B, "AC08", XK_k},           {0x4C, "AC09", XK_l},
    {0x4D, "AB07", XK_m},         {0x4E, "AB06", XK_n},           {0x4F, "AD09", XK_o},
    {0x50, "AD10", XK_p},         {0x51, "AD01", XK_q},           {0x52, "AD04", XK_r},
    {0x53, "AC02", XK_s},         {0x54, "AD05", XK_t},           {0x55, "AD07", XK_u},
    {0x56, "AB04", XK_v},         {0x57, "AD02", XK_w},           {0x58, "AB02", XK_x},
    {0x59, "AD06", XK_y},         {0x5A, "AB01", XK_z},           {0x5B, "LWIN", XK_Super_L},
    {0x5D, "COMP", XK_Menu},      {0x60, "KP0", XK_KP_Insert},    {0x61, "KP1", XK_KP_End},
    {0x62, "KP2", XK_KP_Down},    {0x63, "KP3", XK_KP_Next},      {0x64, "KP4", XK_KP_Left},
    {0x65, "KP5", XK_KP_Begin},   {0x66, "KP6", XK_KP_Right},     {0x67, "KP7", XK_KP_Home},
    {0x68, "KP8", XK_KP_Up},      {0x69, "KP9", XK_KP_Prior},     {0x6A, "KPMU", XK_KP_Multiply},
    {0x6B, "KPAD", XK_KP_Add},    {0x6D, "KPSU", XK_KP_Subtract}, {0x6E, "KPDL", XK_KP_Delete},
    {0x6F, "KPDV", XK_KP_Divide}, {0x70, "FK01", XK_F1},          {0x71, "FK02", XK_F2},
    {0x72, "FK03", XK_F3},        {0x73, "FK04", XK_F4},          {0x74, "FK05", XK_F5},
    {0x75, "FK06", XK_F6},        {0x76, "FK07", XK_F7},          {0x77, "FK08", XK_F8},
    {0x78, "FK09", XK_F9},        {0x79, "FK10", XK_F10},         {0x7A, "FK11", XK_F11},
    {0x7B, "FK12", XK_F12},       {0x7C, "FK13", XK_F13},         {0x7D, "FK14", XK_F14},
    {0x7E, "FK15", XK_F15},       {0x7F, "FK16", XK_F16},         {0x80, "FK17", XK_F17},
    {0x81, "FK18", XK_F18},       {0x82, "FK19", XK_F19},         {0x83, "FK20", XK_F20},
    {0xA0, "LFSH", XK_Shift_L},   {0xA1, "RTSH", XK_Shift_R},     {0xA2, "LCTL", XK_Control_L},
    {0xA3, "RCTL", XK_Control_R}, {0xBA, "AC10", XK_semicolon},   {0xBB, "AE12", XK_equal},
    {0xBC, "AB08", XK_comma},     {0xBD, "AE11", XK_minus},       {0xBE, "AB09", XK_period},
    {0xBF, "AB10", XK_slash},     {0xC0, "TLDE", XK_grave},       {0xDB, "AD11", XK_bracketleft},
    {0xDC, "BKSL", XK_backslash}, {0xDD, "AD12", XK_bracketright}, {0xDE, "AC11", XK_apostrophe},
    {0xE2, "LSGT", XK_less},
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The keysym that stands for one Unicode character.
KeySym keysym_for(char32_t character) {
    if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
        return character;
    return 0x01000000 | character;
}

}  // namespace

struct X11InputInjector::Impl {
    XConnection display;
    int screen = 0;
    int min_keycode = 8;
    int max_keycode = 255;
    std::vector<std::pair<std::uint16_t, KeyCode>> keycodes;  // virtual key -> key code
    std::optional<Rect> primary;
    Clock::time_point primary_asked{};
    std::optional<int> randr_event_base;
    std::vector<KeyCode> keys_down;
    std::vector<unsigned int> buttons_down;

    Display* dpy() const { return display.get(); }

    void map_virtual_keys() {
        XkbKeyboardPtr keyboard(XkbGetMap(dpy(), 0, XkbUseCoreKbd));
        XkbDescPtr xkb = keyboard.get();
        bool named = xkb && XkbGetNames(dpy(), XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names &&
                     xkb->names->keys;
        auto find_name = [&](std::string_view wanted) -> KeyCode {
            if (!named)
                return 0;
            auto same = [&](const char* name) {
                return std::string_view(name, strnlen(name, XkbKeyNameLength)) == wanted;
            };
            for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
                if (same(xkb->names->keys[code].name))
                    return static_cast<KeyCode>(code);
            }
            // Some keyboards name a position by an alias of another name.
            for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
                if (!same(xkb->names->key_aliases[i].alias))
                    continue;
                std::string_view real(xkb->names->key_aliases[i].real,
                                      strnlen(xkb->names->key_aliases[i].real, XkbKeyNameLength));
                for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
                    if (std::string_view(xkb->names->keys[code].name,
                                         strnlen(xkb->names->keys[code].name, XkbKeyNameLength)) == real)
                        return static_cast<KeyCode>(code);
                }
            }
            return 0;
        };
        for (const auto& position : key_positions) {
            KeyCode code = find_name(position.xkb_name);
            if (code == 0 && position.virtual_key == 0x5D)
                code = find_name("MENU");
            if (code == 0)
                code = XKeysymToKeycode(dpy(), position.us_keysym);
            if (code != 0)
                keycodes.emplace_back(position.virtual_key, code);
        }
    }

    std::optional<KeyCode> keycode_of(std::uint16_t virtual_key) const {
        for (const auto& [key, code] : keycodes) {
            if (key == virtual_key)
                return code;
        }
        return std::nullopt;
    }

    Result<Rect> query_primary() {
        auto monitors = list_x11_monitors(dpy(), MonitorNames::Skip);
        if (!monitors)
            return Error{monitors.error()};
        const X11Monitor* chosen = primary_x11_monitor(*monitors);
        if (!chosen || chosen->width <= 0 || chosen->height <= 0)
            return make_error("the X server reports no primary monitor");
        primary = Rect{chosen->x, chosen->y, chosen->width, chosen->height};
        primary_asked = Clock::now();
        return *primary;
    }

    // The kept primary monitor, asked again only after a change or once it is old.
    Result<Rect> primary_rect() {
        if (primary && Clock::now() - primary_asked < primary_recheck)
            return *primary;
        return query_primary();
    }

    void forget(std::vector<KeyCode>& list, KeyCode code) {
        if (auto found = std::find(list.begin(), list.end(), code); found != list.end())
            list.erase(found);
    }

    void key(KeyCode code, bool down) {
        XTestFakeKeyEvent(dpy(), code, down ? True : False, CurrentTime);
        if (!down)
            forget(keys_down, code);
        else if (std::find(keys_down.begin(), keys_down.end(), code) == keys_down.end())
            keys_down.push_back(code);
    }

    void button(unsigned int x_button, bool down) {
        XTestFakeButtonEvent(dpy(), x_button, down ? True : False, CurrentTime);
        auto found = std::find(buttons_down.begin(), buttons_down.end(), x_button);
        if (!down && found != buttons_down.end())
            buttons_down.erase(found);
        else if (down && found == buttons_down.end())
            buttons_down.push_back(x_button);
    }

    Result<void> move(const PointerMove& move_event) {
        auto rect = primary_rect();
        if (!rect)
            return Error{rect.error()};
        long x = static_cast<long>(rect->x) + display_pixel(move_event.x, static_cast<std::uint32_t>(rect->width));
        long y = static_cast<long>(rect->y) + display_pixel(move_event.y, static_cast<std::uint32_t>(rect->height));
        auto clamp = [](long value) { return static_cast<int>(std::clamp<long>(value, -32768, 32767)); };
        XTestFakeMotionEvent(dpy(), screen, clamp(x), clamp(y), CurrentTime);
        return {};
    }

    void wheel(const Wheel& wheel_event) {
        unsigned int x_button = wheel_event.horizontal ? (wheel_event.notches > 0 ? 7u : 6u)
                                                       : (wheel_event.notches > 0 ? 5u : 4u);
        long notches = wheel_event.notches < 0 ? -static_cast<long>(wheel_event.notches) : wheel_event.notches;
        for (long i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(dpy(), x_button, True, CurrentTime);
            XTestFakeButtonEvent(dpy(), x_button, False, CurrentTime);
        }
    }

    // Key codes to bind characters to: free ones (no keysyms at all), else the last key code.
    struct Borrowed {
        KeyCode code;
        std::vector<KeySym> original;
    };
    Result<std::vector<Borrowed>> borrow_keycodes(int& per_keycode) {
        int count = max_keycode - min_keycode + 1;
        XFreePtr<KeySym> owned_map(XGetKeyboardMapping(dpy(), static_cast<KeyCode>(min_keycode), count, &per_keycode));
        const KeySym* map = owned_map.get();
        if (!map || per_keycode <= 0)
            return make_error("the X server did not report its keyboard mapping");
        std::vector<Borrowed> borrowed;
        auto syms_of = [&](int index) {
            return std::vector<KeySym>(map + index * per_keycode, map + (index + 1) * per_keycode);
        };
        for (int index = 0; index < count; ++index) {
            auto syms = syms_of(index);
            if (std::all_of(syms.begin(), syms.end(), [](KeySym sym) { return sym == NoSymbol; }))
                borrowed.push_back({static_cast<KeyCode>(min_keycode + index), std::move(syms)});
        }
        if (borrowed.empty())
            borrowed.push_back({static_cast<KeyCode>(max_keycode), syms_of(count - 1)});
        return borrowed;
    }

    void bind(KeyCode code, std::vector<KeySym> syms) {
        XChangeKeyboardMapping(dpy(), code, static_cast<int>(syms.size()), syms.data(), 1);
    }

    // Key codes lent to characters, kept from one text to the next.
    struct Lent {
        KeyCode code;
        std::vector<KeySym> original;
        std::optional<char32_t> character;
        Clock::time_point used{};
    };
    std::vector<Lent> lent;
    bool lent_are_free = true;
    int lent_per_keycode = 0;
    std::optional<Clock::time_point> last_typed;

    // Waits, after the server has the events, until the last typed key has had time to be read.
    // A stop ends the wait at once; false then.
    bool let_clients_read(Clock::time_point used, std::stop_token stop = {}) {
        if (Clock::now() - used >= typing_settle)
            return !stop.stop_requested();
        XSync(dpy(), False);
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, typing_settle, [] { return false; });
        return !stop.stop_requested();
    }

    void restore_keycodes() {
        if (!last_typed)
            return;
        let_clients_read(*last_typed);
        for (const auto& entry : lent) {
            if (entry.character)
                bind(entry.code, entry.original);
        }
        XSync(dpy(), False);
        lent.clear();
        last_typed.reset();
    }

    void restore_keycodes_at_rest() {
        if (last_typed && Clock::now() - *last_typed >= typing_rest)
            restore_keycodes();
    }

    Lent* keycode_for(char32_t character, std::stop_token stop) {
        auto same = std::find_if(lent.begin(), lent.end(), [&](const Lent& entry) { return entry.character == character; });
        if (same != lent.end())
            return &*same;
        auto slot = std::find_if(lent.begin(), lent.end(), [](const Lent& entry) { return !entry.character; });
        if (slot == lent.end()) {
            slot = std::min_element(lent.begin(), lent.end(),
                                    [](const Lent& a, const Lent& b) { return a.used < b.used; });
            if (!let_clients_read(slot->used, stop))
                return nullptr;
        }
        bind(slot->code, std::vector<KeySym>(static_cast<std::size_t>(lent_per_keycode), keysym_for(character)));
        slot->character = character;
        return &*slot;
    }

    Result<void> type(const UnicodeText& text, std::stop_token stop) {
        if (lent.empty()) {
            auto borrowed = borrow_keycodes(lent_per_keycode);
            if (!borrowed)
                return Error{borrowed.error()};
            lent_are_free = !(borrowed->size() == 1 &&
                              std::any_of((*borrowed)[0].original.begin(), (*borrowed)[0].original.end(),
                                          [](KeySym sym) { return sym != NoSymbol; }));
            for (auto& entry : *borrowed)
                lent.push_back({entry.code, std::move(entry.original), std::nullopt, {}});
        }
        for (char32_t character : text::code_points(text.text)) {
            Lent* entry = stop.stop_requested() ? nullptr : keycode_for(character, stop);
            if (!entry)
                break;
            XTestFakeKeyEvent(dpy(), entry->code, True, CurrentTime);
            XTestFakeKeyEvent(dpy(), entry->code, False, CurrentTime);
            entry->used = Clock::now();
            last_typed = entry->used;
        }
        XFlush(dpy());
        if (!lent_are_free)
            restore_keycodes();
        return {};
    }

    Result<void> inject_one(const InputEvent& event, std::stop_token stop) {
        return std::visit(
            [this, &stop](const auto& e) -> Result<void> {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, PointerMove>) {
                    return move(e);
                } else if constexpr (std::is_same_v<T, PointerButton>) {
                    if (e.button > 2)
                        return make_error("no mouse button " + std::to_string(e.button));
                    button(e.button + 1u, e.down);
                    return {};
                } else if constexpr (std::is_same_v<T, Wheel>) {
                    wheel(e);
                    return {};
                } else if constexpr (std::is_same_v<T, VirtualKey>) {
                    auto code = keycode_of(e.code);
                    if (!code) {
                        char hex[8];
                        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(e.code));
                        return make_error(std::string("the keyboard has no key for virtual key ") + hex);
                    }
                    key(*code, e.down);
                    return {};
                } else {
                    return type(e, stop);
                }
            },
            event);
    }

    // Reads this connection's events: XRandR's changes make the primary monitor be asked again;
    // the rest (mapping notices) would only pile up.
    void read_events() {
        while (XPending(dpy()) > 0) {
            XEvent event;
            XNextEvent(dpy(), &event);
            if (!randr_event_base)
                continue;
            if (event.type == *randr_event_base + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                primary.reset();
            } else if (event.type == *randr_event_base + RRNotify) {
                primary.reset();
            }
        }
    }
};

Result<std::unique_ptr<X11InputInjector>> X11InputInjector::create(const std::string& display_name) {
    auto impl = std::make_unique<Impl>();
    impl->display = open_x_connection(display_name);
    if (!impl->display)
        return make_error("remote input needs an X display, and none could be opened");
    Display* display = impl->dpy();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        return make_error("the X server offers no XTEST extension, so remote input cannot be injected");
    impl->screen = DefaultScreen(display);
    XDisplayKeycodes(display, &impl->min_keycode, &impl->max_keycode);
    impl->map_virtual_keys();
    int randr_event_base = 0, randr_error_base = 0;
    if (XRRQueryExtension(display, &randr_event_base, &randr_error_base)) {
        impl->randr_event_base = randr_event_base;
        XRRSelectInput(display, RootWindow(display, impl->screen),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // XTest events must not be held back by a grab some other client holds on the server.
    XTestGrabControl(display, True);
    return std::unique_ptr<X11InputInjector>(new X11InputInjector(std::move(impl)));
}

X11InputInjector::X11InputInjector(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

X11InputInjector::~X11InputInjector() {
    Display* display = m_impl->dpy();
    for (KeyCode code : std::vector<KeyCode>(m_impl->keys_down))
        m_impl->key(code, false);
    for (unsigned int button : std::vector<unsigned int>(m_impl->buttons_down))
        m_impl->button(button, false);
    m_impl->restore_keycodes();
    XSync(display, False);
}

Result<PhysicalSize> X11InputInjector::primary_display_size() {
    m_impl->read_events();
    auto rect = m_impl->primary_rect();
    if (!rect)
        return Error{rect.error()};
    return PhysicalSize{static_cast<std::uint32_t>(rect->width), static_cast<std::uint32_t>(rect->height)};
}

Result<void> X11InputInjector::inject(std::span<const InputEvent> events, std::stop_token stop) {
    m_impl->read_events();
    m_impl->restore_keycodes_at_rest();
    Result<void> outcome;
    for (const auto& event : events) {
        if (stop.stop_requested() && !is_release(event))
            continue;
        // One refused event (a key this keyboard lacks) leaves the rest of the batch alone.
        if (auto injected = m_impl->inject_one(event, stop); !injected && outcome)
            outcome = injected;
    }
    // The whole batch in one write.
    XFlush(m_impl->dpy());
    return outcome;
}

}  // namespace murmelo::platform
