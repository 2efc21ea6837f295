#include "platform/linux/portal_shortcuts.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/worker_pool.h"
#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/shortcuts_x11.h"

namespace murmelo::platform {
namespace {

bool is_supported_key(char key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

// The shortcuts as BindShortcuts (and KDE's CreateSession) take them: a(sa{sv}), floating.
GVariant* shortcut_list(const std::vector<Shortcut>& shortcuts, const std::string& application) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& shortcut : shortcuts) {
        GVariantBuilder values;
        g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
        const std::string description = application + ": " + describe_shortcut(shortcut);
        g_variant_builder_add(&values, "{sv}", "description",
                              g_variant_new_string(description.c_str()));
        g_variant_builder_add(&values, "{sv}", "preferred_trigger",
                              g_variant_new_string(portal_trigger(shortcut).c_str()));
        g_variant_builder_add(&list, "(sa{sv})", portal_shortcut_id(shortcut).c_str(), &values);
    }
    return g_variant_builder_end(&list);
}

// A string or object-path entry of a portal's results.
std::optional<std::string> text_result(GVariant* results, const char* key) {
    GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
    if (!value || !(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                    g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
}

std::string refusal_text(const PortalResponse& response, const char* method) {
    if (response.code == 1) return "the desktop refused global shortcuts";
    return std::string("the desktop could not set up global shortcuts (") + method + " failed)";
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
    // Keysym names: the unshifted symbol names the key, as for the X11 grab.
    return spell_shortcut(shortcut, {"CTRL+", "ALT+", "SHIFT+", "LOGO+", true});
}

std::string portal_shortcut_id(const Shortcut& shortcut) {
    return spell_shortcut(shortcut, {"ctrl-", "alt-", "shift-", "super-", true});
}

// What the UI thread knows: the shortcuts the program wants and which are held down.
struct PortalGlobalShortcuts::State {
    Options options;
    std::vector<Shortcut> registered;
    std::vector<Shortcut> pressed;
    std::function<void(const Shortcut&, ShortcutState)> handler;
    // Counts changes: the worker's word about an older set of shortcuts changes nothing.
    std::uint64_t generation = 0;
    // Once the desktop has turned global shortcuts down, for good: `fallback` has them then.
    bool fallen_back = false;
    std::unique_ptr<GlobalShortcuts> fallback;

    void fall_back(const std::string& reason) {
        if (fallen_back) return;
        fallen_back = true;
        pressed.clear();
        const std::vector<Shortcut> wanted = std::exchange(registered, {});
        if (options.fallback) fallback = options.fallback();
        std::string message =
            "global shortcuts through the desktop are unavailable (" + reason + ")";
        if (fallback) {
            fallback->set_handler(handler);
            message +=
                ": they go through X11 now, seen only while an XWayland window has the focus; the "
                "banner's Stop button and the tray's item stop control everywhere";
            for (const auto& shortcut : wanted) {
                if (auto taken = fallback->register_shortcut(shortcut); !taken)
                    message += "; " + taken.error();
            }
        }
        if (options.report) options.report(message);
    }

    void on_signal(GVariant* parameters, ShortcutState state) {
        if (fallen_back || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        // The portal sends only this connection's sessions; ours is the one with our token.
        if (!std::string_view(session).ends_with(std::string("/") + shortcuts_session_token))
            return;
        auto named = [&](const Shortcut& shortcut) { return portal_shortcut_id(shortcut) == id; };
        std::optional<Shortcut> shortcut;
        if (state == ShortcutState::Pressed) {
            auto found = std::find_if(registered.begin(), registered.end(), named);
            if (found == registered.end()) return;
            shortcut = *found;
            if (std::none_of(pressed.begin(), pressed.end(), named)) pressed.push_back(*found);
        } else {
            // The release belongs to a press that was reported.
            auto held = std::find_if(pressed.begin(), pressed.end(), named);
            if (held == pressed.end()) return;
            shortcut = *held;
            pressed.erase(held);
        }
        if (handler) {
            // Copied: the handler may unregister shortcuts or destroy this object.
            auto call = handler;
            call(*shortcut, state);
        }
    }
};

// The portal session, on the worker only.
struct PortalGlobalShortcuts::Binder {
    std::shared_ptr<PortalBus> bus;
    std::string application;
    std::optional<std::string> session;
    std::unique_ptr<PortalSessionWatch> watch;

    void close() {
        // Our own close is no news.
        watch.reset();
        if (session) bus->close_session(*session);
        session.reset();
    }

    // The ids the desktop bound; `closed` runs, on the bus's thread, if the desktop ends the
    // session later.
    Result<std::vector<std::string>> bind(const std::vector<Shortcut>& shortcuts,
                                          std::function<void()> closed) {
        auto created =
            bus->request(portal_global_shortcuts, "CreateSession", [&](const std::string& token) {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token",
                                      g_variant_new_string(token.c_str()));
                g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                      g_variant_new_string(shortcuts_session_token));
                // KDE registers the shortcuts from here already.
                g_variant_builder_add(&options, "{sv}", "shortcuts",
                                      shortcut_list(shortcuts, application));
                return g_variant_new("(a{sv})", &options);
            });
        if (!created) return Error{created.error()};
        if (created->code != 0) return make_error(refusal_text(*created, "CreateSession"));
        session = text_result(created->results.get(), "session_handle");
        if (!session) return make_error("the desktop's portal gave no global-shortcut session");
        watch = bus->watch_session(*session, std::move(closed));

        auto bound =
            bus->request(portal_global_shortcuts, "BindShortcuts", [&](const std::string& token) {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token",
                                      g_variant_new_string(token.c_str()));
                return g_variant_new("(o@a(sa{sv})sa{sv})", session->c_str(),
                                     shortcut_list(shortcuts, application), "", &options);
            });
        if (!bound) return Error{bound.error()};
        if (bound->code != 0) return make_error(refusal_text(*bound, "BindShortcuts"));
        std::vector<std::string> ids;
        GVariantPtr list(
            g_variant_lookup_value(bound->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
        if (!list) {
            // A desktop that accepted without saying which: all of them.
            for (const auto& shortcut : shortcuts) ids.push_back(portal_shortcut_id(shortcut));
            return ids;
        }
        GVariantIter iter;
        g_variant_iter_init(&iter, list.get());
        const char* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ids.emplace_back(id);
        return ids;
    }
};

PortalGlobalShortcuts::PortalGlobalShortcuts() = default;

Result<std::unique_ptr<PortalGlobalShortcuts>> PortalGlobalShortcuts::create(
    std::shared_ptr<PortalBus> bus, Options options) {
    auto version = bus->interface_version(portal_global_shortcuts);
    if (!version) return Error{version.error()};
    if (!*version) return make_error(no_global_shortcut_portal);

    std::unique_ptr<PortalGlobalShortcuts> shortcuts(new PortalGlobalShortcuts());
    shortcuts->m_state = std::make_shared<State>();
    shortcuts->m_binder =
        std::make_shared<Binder>(Binder{bus, options.application, std::nullopt, nullptr});
    shortcuts->m_state->options = std::move(options);
    shortcuts->m_worker = std::make_unique<WorkerPool>(1, "shortcuts");
    // Delivered on the default main context, which the UI thread runs; the subscriptions end
    // there too, before the state goes.
    State* state = shortcuts->m_state.get();
    shortcuts->m_activated = bus->subscribe(
        portal_global_shortcuts, "Activated", g_main_context_default(),
        [state](GVariant* parameters) { state->on_signal(parameters, ShortcutState::Pressed); });
    shortcuts->m_deactivated = bus->subscribe(
        portal_global_shortcuts, "Deactivated", g_main_context_default(),
        [state](GVariant* parameters) { state->on_signal(parameters, ShortcutState::Released); });
    return shortcuts;
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    m_activated.reset();
    m_deactivated.reset();
    if (!m_worker) return;
    m_worker->post([binder = m_binder] { binder->close(); });
    // A bind may wait minutes for the user to answer the desktop's dialog; nobody waits for that
    // here. The worker then keeps what it uses and ends with the process.
    if (!m_worker->finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
        [[maybe_unused]] WorkerPool* abandoned = m_worker.release();
    }
}

void PortalGlobalShortcuts::set_handler(
    std::function<void(const Shortcut&, ShortcutState)> handler) {
    m_state->handler = std::move(handler);
    if (m_state->fallback) m_state->fallback->set_handler(m_state->handler);
}

Result<void> PortalGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    const std::string name = describe_shortcut(shortcut);
    if (m_state->fallen_back) {
        if (m_state->fallback) return m_state->fallback->register_shortcut(shortcut);
        return make_error("the shortcut " + name +
                          " is unavailable: the desktop turned global shortcuts down");
    }
    if (!is_supported_key(shortcut.key))
        return make_error("the shortcut " + name + " does not end in a letter or digit");
    if (!shortcut.control && !shortcut.alt && !shortcut.super)
        return make_error("the shortcut " + name + " needs Ctrl, Alt or Super");
    if (is_registered(shortcut))
        return make_error("the shortcut " + name + " is already registered");
    // Which other keys may be held is the desktop's rule here: the trigger names only the
    // shortcut's own.
    m_state->registered.push_back(shortcut);
    rebind();
    return {};
}

Result<void> PortalGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    if (m_state->fallback) return m_state->fallback->unregister_shortcut(shortcut);
    auto& registered = m_state->registered;
    auto found = std::find(registered.begin(), registered.end(), shortcut);
    if (found == registered.end())
        return make_error("the shortcut " + describe_shortcut(shortcut) + " is not registered");
    registered.erase(found);
    std::erase(m_state->pressed, shortcut);
    rebind();
    return {};
}

bool PortalGlobalShortcuts::is_registered(const Shortcut& shortcut) const {
    if (m_state->fallback) return m_state->fallback->is_registered(shortcut);
    const auto& registered = m_state->registered;
    return std::find(registered.begin(), registered.end(), shortcut) != registered.end();
}

void PortalGlobalShortcuts::rebind() {
    const std::uint64_t generation = ++m_state->generation;
    const std::weak_ptr<State> state = m_state;
    // The desktop's word, on the UI thread, unless a newer set is on its way and gets its own.
    auto fall_back = [state, generation](std::string reason) {
        post_idle([state, generation, reason = std::move(reason)] {
            auto live = state.lock();
            if (live && live->generation == generation) live->fall_back(reason);
        });
    };
    m_worker->post([binder = m_binder, state, wanted = m_state->registered, generation, fall_back] {
        binder->close();
        if (wanted.empty()) return;
        auto bound = binder->bind(
            wanted, [fall_back] { fall_back("the desktop closed the global-shortcut session"); });
        if (!bound) {
            binder->close();
            fall_back(bound.error());
            return;
        }
        std::vector<std::pair<Shortcut, std::string>> lost;
        for (const auto& shortcut : wanted) {
            if (std::find(bound->begin(), bound->end(), portal_shortcut_id(shortcut)) ==
                bound->end())
                lost.emplace_back(shortcut, "the desktop did not bind the global shortcut " +
                                                describe_shortcut(shortcut));
        }
        if (lost.empty()) return;
        post_idle([state, lost = std::move(lost), generation] {
            auto live = state.lock();
            // A newer set is on its way to the desktop and gets its own word.
            if (!live || live->generation != generation) return;
            for (const auto& [shortcut, message] : lost) {
                std::erase(live->registered, shortcut);
                if (live->options.report) live->options.report(message);
            }
        });
    });
}

}  // namespace murmelo::platform
