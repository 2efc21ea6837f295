#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/input_queue.h"
#include "core/guarded.h"
#include "core/jpeg_bands.h"
#include "core/url.h"
#include "platform/tray.h"

namespace murmelo::app {

using Instant = std::chrono::steady_clock::time_point;

struct ControlState {
    std::optional<std::string> controller;
    std::optional<std::string> sharing;
    std::optional<Instant> approved_at;
    bool active = false;
};

struct VerifyLimiter {
    std::deque<Instant> attempts;
    std::optional<Instant> lockout_until;
    std::uint32_t failures = 0;
};

struct PendingSignIn {
    std::string verifier;
    Instant created;
};

struct PendingUpdate {
    std::string version;
    std::string package;  // the verified installer bytes
};

struct AskAnswer {
    bool allow = false;
    bool remember = false;
};

// How a prompt's wait ended.
enum class AskEnd { Answered, TimedOut, Replaced, Cancelled };

// The open prompt's answer channel. Whoever ends the wait (the answer, the time-out, a later
// prompt, the quit) takes the slot out and calls `end` once, on the UI thread; nothing else waits.
struct AskSlot {
    std::shared_ptr<const std::function<void(AskEnd, AskAnswer)>> end;
    // When the prompt window came up; an Allow counts only from a moment after it.
    std::optional<Instant> shown_at;
};

// The one shared state record, created at start-up and alive for the whole process.
// The pictures capture_frame makes: the encoder, one thread per core, and the last picture's text
// while the screen may still show it.
struct CaptureState {
    struct LastFrame {
        std::uint32_t monitor_id = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::string text;
    };
    jpeg::BandEncoder encoder{std::thread::hardware_concurrency()};
    std::optional<LastFrame> last;
};

struct AppState {
    AppState(std::shared_ptr<InputQueue> input, url::Url base) : input_tx(std::move(input)), base_url(std::move(base)) {}

    std::shared_ptr<InputQueue> input_tx;
    const url::Url base_url;
    Guarded<ControlState> control;
    Guarded<std::shared_ptr<platform::TrayMenuItem>> tray_stop_item;
    Guarded<std::optional<AskSlot>> ask_reply;
    Guarded<std::optional<PendingSignIn>> pending_sign_in;
    Guarded<std::optional<PendingUpdate>> pending_update;
    Guarded<VerifyLimiter> verify_limiter;
    // When outside programs were last started for links, oldest first (the launch limit).
    Guarded<std::deque<Instant>> outside_launches;
    Guarded<CaptureState> capture;
    std::atomic<bool> close_to_tray{false};
    // Set while start-up has not yet read the close-to-tray flag on the settings thread.
    std::atomic<bool> close_to_tray_unread{false};
    // Set while the start-up update thread may still touch the application.
    std::atomic<bool> update_check_running{false};
};

}  // namespace murmelo::app
