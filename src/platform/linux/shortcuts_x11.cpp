#include "platform/linux/shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/x11_error_trap.h"

namespace murmelo::platform {

namespace {

bool is_supported_key(char key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

KeySym keysym_for(char key) {
    if (key >= 'A' && key <= 'Z')
        return XK_a + static_cast<KeySym>(key - 'A');  // the unshifted symbol names the key
    return XK_0 + static_cast<KeySym>(key - '0');
}

// Which real modifier a key is bound to differs between keyboard layouts; the usual one
// serves when the layout binds none.
unsigned int modifier_mask_of(Display* display, KeySym keysym, unsigned int usual) {
    unsigned int mask = XkbKeysymToModifiers(display, keysym);
    return mask != 0 ? mask : usual;
}

}  // namespace

std::string describe_shortcut(const Shortcut& shortcut) {
    return spell_shortcut(shortcut, {"Ctrl+", "Alt+", "Shift+", "Super+"});
}

struct X11GlobalShortcuts::Impl {
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode = 0;
        unsigned int modifiers = 0;
        std::vector<unsigned int> grabbed;  // every modifier combination passed to XGrabKey
    };

    GObjectPtr<GdkDisplay> gdk_display;
    GObjectPtr<GdkWindow> root;
    Display* display = nullptr;  // owned by gdk_display
    Window root_window = 0;
    unsigned int alt_mask = Mod1Mask;
    unsigned int super_mask = Mod4Mask;
    std::vector<unsigned int> lock_variants;
    std::vector<Grab> grabs;
    std::vector<Grab> pressed;
    std::function<void(const Shortcut&, ShortcutState)> handler;

    unsigned int modifiers_of(const Shortcut& shortcut) const {
        return (shortcut.control ? ControlMask : 0u) | (shortcut.alt ? alt_mask : 0u) |
               (shortcut.shift ? ShiftMask : 0u) | (shortcut.super ? super_mask : 0u);
    }

    // Ungrabbing a combination another client holds does nothing, so every variant is safe to
    // pass. The trap's end waits for the server, so the keys are free for others once this
    // returns.
    void ungrab(KeyCode keycode, const std::vector<unsigned int>& combinations) {
        X11ErrorTrap trap(display);
        for (unsigned int combination : combinations)
            XUngrabKey(display, keycode, combination, root_window);
    }

    // The shortcut's modifiers with every lock variant; the X error of the first refused grab.
    int grab_with_locks(KeyCode keycode, unsigned int modifiers, std::vector<unsigned int>& grabbed) {
        X11ErrorTrap trap(display);
        for (unsigned int variant : lock_variants) {
            XGrabKey(display, keycode, modifiers | variant, root_window, False, GrabModeAsync, GrabModeAsync);
            grabbed.push_back(modifiers | variant);
        }
        return trap.error();
    }

    // Shift and Super beyond the shortcut's own, in every combination.
    std::vector<unsigned int> extra_modifier_sets(const Shortcut& shortcut) const {
        std::vector<unsigned int> extras;
        for (unsigned int shift : {0u, shortcut.shift ? 0u : static_cast<unsigned int>(ShiftMask)}) {
            for (unsigned int super : {0u, shortcut.super ? 0u : super_mask}) {
                unsigned int extra = shift | super;
                if (extra != 0 && std::find(extras.begin(), extras.end(), extra) == extras.end())
                    extras.push_back(extra);
            }
        }
        return extras;
    }

    bool matches(const Grab& grab, unsigned int state) const {
        unsigned int relevant = state & (ControlMask | ShiftMask | alt_mask | super_mask);
        if (!grab.shortcut.whatever_else_is_held)
            return relevant == grab.modifiers;
        unsigned int tolerated = ShiftMask | super_mask;
        return (relevant & grab.modifiers) == grab.modifiers && (relevant & ~(grab.modifiers | tolerated)) == 0;
    }

    std::optional<std::pair<Shortcut, ShortcutState>> match(const XKeyEvent& key) {
        auto same_key = [&](const Grab& grab) { return grab.keycode == key.keycode; };
        if (key.type == KeyRelease) {
            // The release belongs to the press we reported, whatever modifiers are still held.
            auto held = std::find_if(pressed.begin(), pressed.end(), same_key);
            if (held != pressed.end()) {
                Shortcut shortcut = held->shortcut;
                pressed.erase(held);
                return std::pair{shortcut, ShortcutState::Released};
            }
        }
        auto grab = std::find_if(grabs.begin(), grabs.end(), [&](const Grab& g) {
            return same_key(g) && matches(g, key.state);
        });
        if (grab == grabs.end()) return std::nullopt;
        if (key.type == KeyRelease) return std::pair{grab->shortcut, ShortcutState::Released};
        if (std::none_of(pressed.begin(), pressed.end(), same_key)) pressed.push_back(*grab);
        return std::pair{grab->shortcut, ShortcutState::Pressed};
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        auto* self = static_cast<Impl*>(data);
        auto matched = self->match(event->xkey);
        if (!matched) return GDK_FILTER_CONTINUE;
        if (self->handler) {
            // Copied: the handler may unregister shortcuts or destroy this object.
            auto handler = self->handler;
            handler(matched->first, matched->second);
        }
        return GDK_FILTER_REMOVE;
    }
};

X11GlobalShortcuts::X11GlobalShortcuts() : m_impl(std::make_unique<Impl>()) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    m_impl->gdk_display.reset(GDK_DISPLAY(g_object_ref(display)));
    m_impl->display = gdk_x11_display_get_xdisplay(display);
    m_impl->root.reset(GDK_WINDOW(
        g_object_ref(gdk_screen_get_root_window(gdk_display_get_default_screen(display)))));
    m_impl->root_window = gdk_x11_window_get_xid(m_impl->root.get());
    m_impl->alt_mask = modifier_mask_of(m_impl->display, XK_Alt_L, Mod1Mask);
    m_impl->super_mask = modifier_mask_of(m_impl->display, XK_Super_L, Mod4Mask);
    unsigned int num_lock = modifier_mask_of(m_impl->display, XK_Num_Lock, Mod2Mask);
    m_impl->lock_variants = {0u, LockMask, num_lock, num_lock | LockMask};
    // Scroll Lock counts only where the layout makes it a modifier.
    unsigned int scroll_lock = XkbKeysymToModifiers(m_impl->display, XK_Scroll_Lock);
    if (scroll_lock != 0 && scroll_lock != num_lock && scroll_lock != LockMask) {
        for (unsigned int variant : std::vector<unsigned int>(m_impl->lock_variants))
            m_impl->lock_variants.push_back(variant | scroll_lock);
    }
    gdk_window_add_filter(m_impl->root.get(), Impl::filter, m_impl.get());
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
    if (!m_impl->display) return;
    for (const auto& grab : m_impl->grabs) m_impl->ungrab(grab.keycode, grab.grabbed);
    gdk_window_remove_filter(m_impl->root.get(), Impl::filter, m_impl.get());
}

void X11GlobalShortcuts::set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) {
    m_impl->handler = std::move(handler);
}

Result<void> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    const std::string name = describe_shortcut(shortcut);
    if (!m_impl->display) return make_error("global shortcuts need an X11 display");
    if (!is_supported_key(shortcut.key))
        return make_error("the shortcut " + name + " does not end in a letter or digit");
    if (!shortcut.control && !shortcut.alt && !shortcut.super)
        return make_error("the shortcut " + name + " needs Ctrl, Alt or Super");
    if (is_registered(shortcut))
        return make_error("the shortcut " + name + " is already registered");

    KeyCode keycode = XKeysymToKeycode(m_impl->display, keysym_for(shortcut.key));
    if (keycode == 0) return make_error("the keyboard has no key for " + name);
    unsigned int modifiers = m_impl->modifiers_of(shortcut);

    // XGrabKey reports a conflict only asynchronously (BadAccess); the trap waits for it.
    std::vector<unsigned int> grabbed;
    int error = m_impl->grab_with_locks(keycode, modifiers, grabbed);
    if (error != 0) {
        m_impl->ungrab(keycode, grabbed);
        if (error == BadAccess)
            return make_error("the shortcut " + name + " is taken by another program");
        return make_error("the shortcut " + name + " could not be registered (X error " +
                          std::to_string(error) + ")");
    }
    if (shortcut.whatever_else_is_held) {
        // Best effort: a combination with Shift or Super that another program holds stays its own.
        for (unsigned int extra : m_impl->extra_modifier_sets(shortcut)) {
            std::vector<unsigned int> with_extra;
            if (m_impl->grab_with_locks(keycode, modifiers | extra, with_extra) != 0)
                m_impl->ungrab(keycode, with_extra);
            else
                grabbed.insert(grabbed.end(), with_extra.begin(), with_extra.end());
        }
    }
    m_impl->grabs.push_back({shortcut, keycode, modifiers, std::move(grabbed)});
    return {};
}

Result<void> X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    auto& grabs = m_impl->grabs;
    auto found = std::find_if(grabs.begin(), grabs.end(),
                              [&](const auto& grab) { return grab.shortcut == shortcut; });
    if (found == grabs.end())
        return make_error("the shortcut " + describe_shortcut(shortcut) + " is not registered");
    m_impl->ungrab(found->keycode, found->grabbed);
    std::erase_if(m_impl->pressed, [&](const auto& grab) { return grab.shortcut == shortcut; });
    grabs.erase(found);
    return {};
}

bool X11GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
    return std::any_of(m_impl->grabs.begin(), m_impl->grabs.end(),
                       [&](const auto& grab) { return grab.shortcut == shortcut; });
}

}  // namespace murmelo::platform
