#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/portal_bus.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::platform {

enum class PortalAccess {
    Control,      // RemoteDesktop with keyboard and pointer, and a monitor to see
    CaptureOnly,  // ScreenCast alone; the desktop may remember the choice (restore token)
};

inline constexpr const char* no_remote_control_permission =
    "this desktop offers no remote-control permission";
inline constexpr const char* no_screen_capture_permission =
    "this desktop offers no screen-capture permission";
inline constexpr const char* desktop_ended_control = "the desktop ended remote control";

// Why unattended control cannot work in this session, or nullopt: GNOME's portal puts up its
// dialog for every remote-desktop session, and only a person at the computer can answer it.
std::optional<std::string> portal_unattended_refusal(const EnvReader& env);

// The monitor the desktop shares: its PipeWire node and where it lies, in the compositor's
// logical coordinates. Pointer positions are given relative to it.
struct PortalStream {
    std::uint32_t node_id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

enum class PortalAxis : std::uint32_t { Vertical = 0, Horizontal = 1 };

// One portal session, from CreateSession to Close. Starting it shows the desktop's permission
// dialog; it lives until the object goes or the desktop ends it.
class PortalSession {
public:
    struct Options {
        PortalAccess access = PortalAccess::Control;
        std::optional<std::string> restore_token;  // CaptureOnly: what the desktop gave last time
        // Called once, on the portal's own thread, when the desktop ends the session.
        std::function<void()> ended = {};
    };

    // `stop` gives up waiting for the desktop's dialog (and takes the dialog away).
    static Result<std::unique_ptr<PortalSession>> start(std::shared_ptr<PortalBus> bus,
                                                        const Options& options,
                                                        std::stop_token stop = {});
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    const PortalStream& stream() const { return m_stream; }
    // CaptureOnly: the token that restores this choice without asking again, when the desktop gave
    // one.
    const std::optional<std::string>& restore_token() const { return m_restore_token; }
    // True once the session is over: the desktop ended it (its own stop button, a log-out) or it
    // was closed.
    bool ended() const { return m_closed.load() || (m_watch && m_watch->closed()); }
    // Ends the session now, whoever else still holds the object; `ended` is not called for it.
    // Any thread; later calls fail.
    void close();

    // Any thread: the stream may be read by another thread than the one that gives input.
    Result<UniqueFd> open_pipewire_remote();

    Result<void> pointer_motion_absolute(double x, double y);
    Result<void> pointer_button(std::int32_t evdev_button, bool pressed);
    Result<void> pointer_axis_discrete(PortalAxis axis, std::int32_t steps);
    Result<void> keyboard_keycode(std::int32_t evdev_code, bool pressed);
    Result<void> keyboard_keysym(std::uint32_t keysym, bool pressed);

private:
    PortalSession(std::shared_ptr<PortalBus> bus, PortalAccess access)
        : m_bus(std::move(bus)), m_access(access) {}
    Result<void> notify(const char* method, GVariant* parameters);

    std::shared_ptr<PortalBus> m_bus;
    PortalAccess m_access;
    std::string m_handle;
    std::unique_ptr<PortalSessionWatch> m_watch;
    PortalStream m_stream;
    std::optional<std::string> m_restore_token;
    std::atomic<bool> m_closed{false};
};

// The control session while it lasts, lent to capture: a picture taken during control comes from
// the stream the desktop already shares for it, so the desktop asks nobody a second time, and it
// shows the monitor the peer's pointer moves on. The input thread puts the session in when control
// has begun and takes it out before it closes it; capture holds it for one picture at most. Any
// thread; the lock is never held across a call to the desktop.
class PortalSessionShare {
public:
    void lend(std::shared_ptr<PortalSession> session);
    void take_back();
    // The session lent, or null when there is none or it has ended.
    std::shared_ptr<PortalSession> borrow() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<PortalSession> m_session;
};

}  // namespace murmelo::platform
