#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/window_catalogue.h"
#include "platform/window_manager.h"

namespace murmelo::app {

inline constexpr std::string_view ask_window_label = window_label::ask;
// How long a prompt waits for the user before it counts as a refusal.
inline constexpr std::chrono::seconds ask_timeout{60};
// An Allow within this time of the prompt coming up is ignored: a peer cannot time its request
// so that the prompt appears under a click the user was about to make elsewhere.
inline constexpr std::chrono::milliseconds ask_allow_delay{500};
// The re-raise passes that keep a fresh prompt in front.
inline constexpr int ask_raise_passes = 8;
inline constexpr std::chrono::milliseconds ask_raise_interval{600};

// A peer identifier: 0 to 64 bytes of hexadecimal digits and '-'.
bool is_valid_peer_id(std::string_view who);

platform::WindowAttributes ask_window_attributes(const std::string& display_name, bool can_remember);

// Task: asks the local user whether the peer may take control and answers true when allowed. The
// prompt opens on the UI thread and the wait holds no thread: the answer, the time-out, a later
// prompt or the quit ends it there.
void ask_permission(App& app, const std::string& name, const std::optional<std::string>& who,
                    Responder responder);

// UI thread: the prompt page's answer; no effect without an open prompt. An early Allow (see
// ask_allow_delay) is ignored and the prompt keeps waiting; a refusal always counts.
void answer_ask(App& app, bool allow, bool remember);

// UI thread. Ends a waiting prompt's wait at once as a refusal, without touching its window (the
// quit takes the windows down itself).
void cancel_prompt(App& app);

CommandTable prompt_commands();

}  // namespace murmelo::app
