#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture.h"
#include "platform/linux/portal_session.h"

namespace murmelo::platform {

// Frames of one PipeWire video stream, as the compositor last drew it, in shared memory (no
// DMA buffers: the pixels are read by the CPU anyway).
class PipeWireFrames {
public:
    // Connects to the stream's node through the descriptor the portal opened for it.
    static Result<std::unique_ptr<PipeWireFrames>> connect(UniqueFd remote, std::uint32_t node_id);
    ~PipeWireFrames();
    PipeWireFrames(const PipeWireFrames&) = delete;
    PipeWireFrames& operator=(const PipeWireFrames&) = delete;

    // Hands the latest frame to `use`, waiting up to `timeout` for the first one. The compositor
    // sends frames only when the screen changes, so the latest is the current picture.
    Result<void> with_latest(std::chrono::milliseconds timeout, const FrameUser& use);
    // How many pictures have arrived so far, and the rows the desktop said those since the last
    // call were drawn on (every row where a picture did not say).
    struct Seen {
        std::uint64_t pictures = 0;
        std::vector<RowSpan> rows;
    };
    Seen take_seen();

    struct State;

private:
    explicit PipeWireFrames(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Capture through the ScreenCast portal for a Wayland session: the one monitor the desktop shares
// stands for the primary display. Capture alone asks the desktop once and keeps its restore token
// in `token_file`, so later runs capture without asking again where the desktop allows it. While
// a control session is lent through `control`, pictures come from its stream instead, and no
// session of capture's own is started for them.
class PortalScreenCapture final : public ScreenCapture {
public:
    using SessionStarter =
        std::function<Result<std::unique_ptr<PortalSession>>(const PortalSession::Options&)>;

    PortalScreenCapture(SessionStarter start_session,
                        std::optional<std::filesystem::path> token_file,
                        std::shared_ptr<PortalSessionShare> control = nullptr);
    ~PortalScreenCapture() override;

    Result<std::vector<MonitorRecord>> monitors() override;
    Result<void> capture(const MonitorRecord& monitor, const FrameUser& use) override;
    // Unchanged while the stream the last capture read has sent no new picture; else the rows the
    // desktop said its pictures since were drawn on.
    ScreenLook look(const MonitorRecord& monitor) override;

    static constexpr const char* device_name = "portal-monitor";

private:
    // The session pictures come from now: control's while it is lent, else capture's own.
    Result<std::shared_ptr<PortalSession>> source();
    Result<void> ensure_own_session();

    std::mutex m_mutex;
    SessionStarter m_start_session;
    std::optional<std::filesystem::path> m_token_file;
    std::shared_ptr<PortalSessionShare> m_control;
    std::shared_ptr<PortalSession> m_own;
    std::unique_ptr<PipeWireFrames> m_frames;
    // Which session m_frames comes from; not kept alive for it.
    std::weak_ptr<PortalSession> m_frames_from;
    std::uint64_t m_streams = 0;  // streams connected so far: which one m_frames is
    struct Look {
        std::uint64_t stream = 0;
        std::uint64_t pictures = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };
    std::optional<Look> m_last_look;
};

}  // namespace murmelo::platform
