#include "app/verification.h"

#include <chrono>

#include "app/access.h"
#include "app/vault.h"
#include "core/crypto.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

using namespace std::chrono_literals;

constexpr auto attempt_window = 60s;
constexpr std::size_t max_attempts_per_window = 10;
constexpr std::uint32_t failures_before_lockout = 3;
constexpr auto lockout = 600s;
constexpr std::size_t max_nonce_bytes = 128;
constexpr std::size_t proof_bytes = 64;
constexpr std::size_t max_sid_bytes = 80;

// Counts this attempt unless the limiter refuses it outright; false means refuse.
bool admit_attempt(App& app) {
    auto limiter = app.state.verify_limiter.lock();
    Instant now = app.monotonic.now();
    while (!limiter->attempts.empty() && now - limiter->attempts.front() >= attempt_window)
        limiter->attempts.pop_front();
    if (limiter->attempts.size() >= max_attempts_per_window)
        return false;
    limiter->attempts.push_back(now);
    return !(limiter->lockout_until && now < *limiter->lockout_until);
}

}  // namespace

std::string expected_proof(std::string_view password, std::string_view sid, std::string_view nonce) {
    std::string message;
    message.reserve(sid.size() + nonce.size() + 64);
    message.append(sid).append(nonce).append(crypto::sha256_hex(password));
    return crypto::sha256_hex(message);
}

bool verify_remote_control(App& app, std::string_view nonce, std::string_view resp, std::string_view sid) {
    if (!admit_attempt(app))
        return false;

    auto password = read_remote_password(app);
    if (!password)
        return false;
    if (nonce.size() > max_nonce_bytes || resp.size() != proof_bytes || sid.empty() || sid.size() > max_sid_bytes)
        return false;

    bool matches = crypto::constant_time_equal(expected_proof(*password, sid, nonce), text::ascii_lowercase(resp));

    // Lock order: the limiter first, then the control state.
    auto limiter = app.state.verify_limiter.lock();
    if (matches) {
        limiter->failures = 0;
        limiter->lockout_until.reset();
        auto control = app.state.control.lock();
        control->approved_at = app.monotonic.now();
        return true;
    }
    limiter->failures += 1;
    if (limiter->failures >= failures_before_lockout) {
        limiter->failures = 0;
        limiter->lockout_until = app.monotonic.now() + lockout;
    }
    return false;
}

CommandTable verification_commands() {
    return {
        command(
            // Reads the password from the secret store.
            "verify_remote_control", RunsOn::Settings, Access::service_page(Refusal::False),
            [](const ArgReader& args) {
                return arguments(args.string("nonce"), args.string("resp"), args.string("sid"));
            },
            [](App& app, const Caller&, const std::string& nonce, const std::string& resp,
               const std::string& sid) -> CommandResult {
                return CommandValue(verify_remote_control(app, nonce, resp, sid));
            }),
    };
}

}  // namespace murmelo::app
