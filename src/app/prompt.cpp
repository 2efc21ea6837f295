#include "app/prompt.h"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include "app/access.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

constexpr std::size_t max_peer_id_length = 64;
// How often the wait looks at the clock; the answer itself wakes it at once.
constexpr std::chrono::milliseconds clock_check_interval{100};

enum class WaitOutcome { Answered, TimedOut, Replaced };

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::TimedOut;
    AskAnswer answer;
};

// The deadline follows the injected clock, so the 60 s rule holds for the real clock and can be
// reached at once by a test's clock.
WaitResult wait_until_answered(const MonotonicClock& clock, Instant deadline, std::future<AskAnswer>& reply) {
    try {
        while (reply.wait_for(clock_check_interval) != std::future_status::ready) {
            if (clock.now() >= deadline)
                return {WaitOutcome::TimedOut, {}};
        }
        return {WaitOutcome::Answered, reply.get()};
    } catch (const std::future_error&) {
        // The sender was dropped: a later request took the slot over.
        return {WaitOutcome::Replaced, {}};
    }
}

// Runs the wait on a blocking worker; the task waits for that worker, as the save dialog does.
WaitResult wait_on_blocking_worker(App& app, Instant deadline, std::future<AskAnswer> reply) {
    auto waiting = std::make_shared<std::future<AskAnswer>>(std::move(reply));
    auto result = std::make_shared<std::promise<WaitResult>>();
    auto finished = result->get_future();
    bool queued = app.blocking.post([&clock = app.monotonic, deadline, waiting, result] {
        result->set_value(wait_until_answered(clock, deadline, *waiting));
    });
    if (!queued)
        return {WaitOutcome::TimedOut, {}};
    try {
        return finished.get();
    } catch (const std::future_error&) {
        return {WaitOutcome::TimedOut, {}};
    }
}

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

// Takes the slot for a new prompt. Refused while another prompt is still being built (no window
// yet): two requests at once must not both build a window, or one of them waits on a window
// whose answer goes to the other. A shown prompt is only ever replaced once its window is gone
// (closed by the system), which the caller checked.
bool claim_reply(App& app, AskSlot sender) {
    std::optional<AskSlot> previous;
    {
        auto slot = app.state.ask_reply.lock();
        if (slot->has_value() && !(*slot)->shown_at)
            return false;
        previous = std::exchange(*slot, std::move(sender));
    }
    return true;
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

}  // namespace

bool is_valid_peer_id(std::string_view who) {
    return who.size() <= max_peer_id_length && std::all_of(who.begin(), who.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
           });
}

platform::WindowAttributes ask_window_attributes(const std::string& display_name, bool can_remember) {
    platform::WindowAttributes attributes;
    attributes.label = std::string(ask_window_label);
    attributes.page = platform::PageSource::own_page("ask.html");
    attributes.title = "Screen control";
    attributes.inner_size = platform::LogicalSize{400, 230};
    attributes.centered = true;
    attributes.resizable = false;
    attributes.minimizable = false;
    attributes.maximizable = false;
    attributes.decorations = false;
    attributes.always_on_top = true;
    attributes.focused = true;
    attributes.skip_taskbar = false;
    attributes.background = platform::Rgba{0xff, 0xff, 0xff, 0xff};
    attributes.initialization_script = ask_initialization_script(display_name, can_remember);
    return attributes;
}

CommandResult ask_permission(App& app, const Caller& caller, const std::string& name,
                             const std::optional<std::string>& who) {
    if (!is_service_page(app, caller))
        return CommandValue(false);
    if (app.state.control.lock()->active)
        return CommandValue(false);

    const std::optional<std::string> peer_id = who && is_valid_peer_id(*who) ? who : std::nullopt;
    if (peer_id) {
        auto trusted = app.settings.load_trusted();
        if (std::any_of(trusted.begin(), trusted.end(), [&](const Trusted& entry) { return entry.id == *peer_id; })) {
            app.state.control.lock()->approved_at = app.monotonic.now();
            return CommandValue(true);
        }
    }

    auto& windows = app.platform.windows;
    if (windows.exists(ask_window_label))
        return CommandValue(false);

    const std::string display_name = text::clean_peer_name(name);
    AskSlot sender;
    auto reply = sender.reply.get_future();
    if (!claim_reply(app, std::move(sender)))
        return CommandValue(false);

    // Fixed before the window shows, so no answer can come before the clock starts.
    const Instant deadline = app.monotonic.now() + ask_timeout;
    auto attributes = ask_window_attributes(display_name, peer_id.has_value());
    // The window takes Escape itself: the page's handler is not there until the page has loaded,
    // and a user who presses Escape as soon as the prompt shows must not find it still waiting.
    attributes.escape_pressed = [&app] { answer_ask(app, false, false); };
    if (!windows.create(attributes)) {
        cancel_prompt(app);
        return CommandValue(false);
    }
    mark_shown(app);
    (void)windows.focus(ask_window_label);
    (void)windows.request_attention(ask_window_label, platform::Attention::Critical);
    app.platform.shell.beep();
    schedule_raise_pass(app, ask_raise_passes);

    const WaitResult result = wait_on_blocking_worker(app, deadline, std::move(reply));
    const bool allow = result.outcome == WaitOutcome::Answered && result.answer.allow;

    if (allow && result.answer.remember && peer_id)
        remember_peer(app, *peer_id, display_name);

    // A replaced prompt leaves the slot and the window to the request that replaced it.
    if (result.outcome != WaitOutcome::Replaced) {
        cancel_prompt(app);
        if (windows.exists(ask_window_label))
            (void)windows.destroy(ask_window_label);
    }

    {
        auto control = app.state.control.lock();
        control->approved_at = allow ? std::optional<Instant>(app.monotonic.now()) : std::nullopt;
    }
    return CommandValue(allow);
}

void answer_ask(App& app, bool allow, bool remember) {
    std::optional<AskSlot> sender;
    {
        auto slot = app.state.ask_reply.lock();
        if (!slot->has_value())
            return;
        // An early Allow leaves the prompt open; the user can still click it again.
        if (allow && !allow_counts(**slot, app.monotonic.now()))
            return;
        sender = std::exchange(*slot, std::nullopt);
    }
    try {
        sender->reply.set_value(AskAnswer{allow, remember && allow});
    } catch (const std::future_error&) {
    }
}

void cancel_prompt(App& app) {
    // Dropped outside the lock: the waiter wakes as a replaced request, which makes no window call.
    std::optional<AskSlot> dropped = app.state.ask_reply.take();
}

CommandTable prompt_commands() {
    return {
        command(
            "ask_permission", RunsOn::Task,
            [](const ArgReader& args) { return arguments(args.string("name"), args.optional_string("who")); },
            [](App& app, const Caller& caller, const std::string& name, const std::optional<std::string>& who) {
                return ask_permission(app, caller, name, who);
            }),
        // Reachable from the prompt window only (grant table); the prompt page is not the service.
        command(
            "answer_ask", RunsOn::Ui,
            [](const ArgReader& args) { return arguments(args.boolean("allow"), args.optional_boolean("remember")); },
            [](App& app, const Caller&, bool allow, const std::optional<bool>& remember) -> CommandResult {
                answer_ask(app, allow, remember.value_or(false));
                return CommandValue();
            }),
    };
}

}  // namespace murmelo::app
