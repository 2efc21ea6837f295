#include "app/prompt.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "app/access.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

constexpr std::size_t max_peer_id_length = 64;

// Brings the prompt back to the front every 600 ms, 8 times, while it is visible.
void schedule_raise_pass(App& app, int passes_left) {
    if (passes_left <= 0)
        return;
    app.platform.shell.post_to_ui_after(ask_raise_interval, [&app, passes_left] {
        auto& windows = app.platform.windows;
        auto visible = windows.is_visible(ask_window_label);
        if (!visible || !*visible)
            return;
        (void)windows.set_always_on_top(ask_window_label, true);
        (void)windows.focus(ask_window_label);
        schedule_raise_pass(app, passes_left - 1);
    });
}

std::string ask_initialization_script(const std::string& display_name, bool can_remember) {
    return "window.__MURMELO_ASKER = " + nlohmann::json(display_name).dump() +
           "; window.__MURMELO_CAN_REMEMBER = " + (can_remember ? "true" : "false") + ";";
}

void remember_peer(App& app, const std::string& id, const std::string& display_name) {
    app.settings.update_trusted([&](std::vector<Trusted>& list) {
        std::erase_if(list, [&](const Trusted& entry) { return entry.id == id; });
        list.push_back({id, display_name});
    });
}

void mark_shown(App& app) {
    auto slot = app.state.ask_reply.lock();
    if (slot->has_value() && !(*slot)->shown_at)
        (*slot)->shown_at = app.monotonic.now();
}

// Until the window is up there is nothing the user could have meant to allow.
bool allow_counts(const AskSlot& slot, Instant now) {
    return slot.shown_at && now - *slot.shown_at >= ask_allow_delay;
}

// Takes the slot for a new prompt (UI thread). A slot still held by a shown prompt whose window
// is gone (closed by the system, which the caller checked) is taken over: that request ends as
// replaced. A prompt not yet shown is never replaced.
bool claim_reply(App& app, AskSlot sender) {
    std::optional<AskSlot> previous;
    {
        auto slot = app.state.ask_reply.lock();
        if (slot->has_value() && !(*slot)->shown_at)
            return false;
        previous = std::exchange(*slot, std::move(sender));
    }
    if (previous)
        (*previous->end)(AskEnd::Replaced, {});
    return true;
}

// Takes the slot out if it still belongs to this prompt.
std::optional<AskSlot> take_own_slot(App& app, const void* prompt) {
    auto slot = app.state.ask_reply.lock();
    if (!slot->has_value() || (*slot)->end.get() != prompt)
        return std::nullopt;
    return std::exchange(*slot, std::nullopt);
}

// The deadline follows the injected clock, checked each time the UI timer fires, so the 60 s rule
// holds for the real clock and for a test's.
void schedule_time_out(App& app, const void* prompt, Instant deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - app.monotonic.now());
    app.platform.shell.post_to_ui_after(std::max(left, std::chrono::milliseconds(1)), [&app, prompt, deadline] {
        if (app.monotonic.now() < deadline) {
            const auto slot = app.state.ask_reply.copy();
            if (slot && slot->end.get() == prompt)
                schedule_time_out(app, prompt, deadline);
            return;
        }
        if (auto own = take_own_slot(app, prompt))
            (*own->end)(AskEnd::TimedOut, {});
    });
}

// UI thread: the end of one prompt's wait, whichever way it came.
void finish_prompt(App& app, AskEnd how, AskAnswer answer, const std::optional<std::string>& peer_id,
                   const std::string& display_name, const Responder& responder) {
    const bool allow = how == AskEnd::Answered && answer.allow;
    // A replaced prompt leaves the window to the request that replaced it; the quit takes the
    // windows down itself.
    if ((how == AskEnd::Answered || how == AskEnd::TimedOut) && app.platform.windows.exists(ask_window_label))
        (void)app.platform.windows.destroy(ask_window_label);
    {
        auto control = app.state.control.lock();
        control->approved_at = allow ? std::optional<Instant>(app.monotonic.now()) : std::nullopt;
    }
    if (!(allow && answer.remember && peer_id))
        return void(responder(CommandValue(allow)));
    // The trusted list is a file: written on the settings thread, in order with the page's own
    // changes of it, and answered once it is written.
    bool queued = app.settings_thread.post([&app, id = *peer_id, display_name, responder] {
        remember_peer(app, id, display_name);
        responder(CommandValue(true));
    });
    if (!queued) {
        app.log.write("the program is ending: a peer to remember was not stored");
        responder(CommandValue(true));
    }
}

// UI thread: the window part of ask_permission.
void open_prompt(App& app, const std::string& display_name, const std::optional<std::string>& peer_id,
                 Responder responder) {
    auto& windows = app.platform.windows;
    if (windows.exists(ask_window_label))
        return void(responder(CommandValue(false)));

    AskSlot sender;
    sender.end = std::make_shared<const std::function<void(AskEnd, AskAnswer)>>(
        [&app, peer_id, display_name, responder](AskEnd how, AskAnswer answer) {
            finish_prompt(app, how, answer, peer_id, display_name, responder);
        });
    const void* prompt = sender.end.get();
    if (!claim_reply(app, std::move(sender)))
        return void(responder(CommandValue(false)));

    // Fixed before the window shows, so no answer can come before the clock starts.
    const Instant deadline = app.monotonic.now() + ask_timeout;
    auto attributes = ask_window_attributes(display_name, peer_id.has_value());
    // The window takes Escape itself: the page's handler is not there until the page has loaded,
    // and a user who presses Escape as soon as the prompt shows must not find it still waiting.
    attributes.escape_pressed = [&app] { answer_ask(app, false, false); };
    if (!windows.create(attributes)) {
        // Not a refusal: the approval stays as it was.
        (void)take_own_slot(app, prompt);
        return void(responder(CommandValue(false)));
    }
    mark_shown(app);
    (void)windows.focus(ask_window_label);
    (void)windows.request_attention(ask_window_label, platform::Attention::Critical);
    app.platform.shell.beep();
    schedule_raise_pass(app, ask_raise_passes);
    schedule_time_out(app, prompt, deadline);
}

}  // namespace

bool is_valid_peer_id(std::string_view who) {
    return who.size() <= max_peer_id_length && std::all_of(who.begin(), who.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
           });
}

platform::WindowAttributes ask_window_attributes(const std::string& display_name, bool can_remember) {
    auto attributes = catalogue_attributes(ask_window_label);
    attributes.title = "Screen control";
    attributes.inner_size = platform::LogicalSize{400, 230};
    attributes.centered = true;
    attributes.background = platform::Rgba{0xff, 0xff, 0xff, 0xff};
    attributes.initialization_script = ask_initialization_script(display_name, can_remember);
    return attributes;
}

void ask_permission(App& app, const std::string& name, const std::optional<std::string>& who,
                    Responder responder) {
    if (app.state.control.lock()->active)
        return void(responder(CommandValue(false)));

    const std::optional<std::string> peer_id = who && is_valid_peer_id(*who) ? who : std::nullopt;
    if (peer_id) {
        auto trusted = app.settings.load_trusted();
        if (std::any_of(trusted.begin(), trusted.end(), [&](const Trusted& entry) { return entry.id == *peer_id; })) {
            app.state.control.lock()->approved_at = app.monotonic.now();
            return void(responder(CommandValue(true)));
        }
    }
    app.platform.shell.post_to_ui([&app, display_name = text::clean_peer_name(name), peer_id, responder] {
        open_prompt(app, display_name, peer_id, responder);
    });
}

void answer_ask(App& app, bool allow, bool remember) {
    std::optional<AskSlot> taken;
    {
        auto slot = app.state.ask_reply.lock();
        if (!slot->has_value())
            return;
        // An early Allow leaves the prompt open; the user can still click it again.
        if (allow && !allow_counts(**slot, app.monotonic.now()))
            return;
        taken = std::exchange(*slot, std::nullopt);
    }
    (*taken->end)(AskEnd::Answered, AskAnswer{allow, remember && allow});
}

void cancel_prompt(App& app) {
    if (auto taken = app.state.ask_reply.take())
        (*taken->end)(AskEnd::Cancelled, {});
}

CommandTable prompt_commands() {
    return {
        // Reads the trusted list; the window part is posted to the UI thread.
        command(
            "ask_permission", RunsOn::Settings, Access::service_page(Refusal::False),
            [](const ArgReader& args) { return arguments(args.string("name"), args.optional_string("who")); },
            [](App& app, const Caller&, const std::string& name, const std::optional<std::string>& who,
               Responder responder) { ask_permission(app, name, who, std::move(responder)); }),
        command(
            "answer_ask", RunsOn::Ui, Access::own_page_of(ask_window_label),
            [](const ArgReader& args) { return arguments(args.boolean("allow"), args.optional_boolean("remember")); },
            [](App& app, const Caller&, bool allow, const std::optional<bool>& remember) -> CommandResult {
                answer_ask(app, allow, remember.value_or(false));
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
