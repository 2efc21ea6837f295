#include "platform/linux/portal_capture.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"

namespace murmelo::platform {
namespace {

constexpr auto first_frame_timeout = std::chrono::seconds(5);

std::optional<PixelFormat> pixel_format_of(std::uint32_t video_format) {
    switch (video_format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            return PixelFormat::Bgrx;
        case SPA_VIDEO_FORMAT_RGBx:
            return PixelFormat::Rgbx;
        case SPA_VIDEO_FORMAT_RGBA:
            return PixelFormat::Rgba;
        default:
            return std::nullopt;
    }
}

// The formats the JPEG path takes as they come; the compositor picks one of them.
const spa_pod* video_formats(spa_pod_builder& b) {
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);  // the preferred one comes first, then all
    for (std::uint32_t format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                 SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA})
        spa_pod_builder_id(&b, format);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&b, 1920, 1080);
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, 16384, 16384);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, 30, 1);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 1000, 1);
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Buffers in memory the CPU can map: a memfd shared with the compositor, or plain memory.
const spa_pod* shared_memory_buffers(spa_pod_builder& b) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Room for the regions the desktop says it drew on in one picture.
constexpr std::uint32_t damage_regions = 16;
// Beyond this many rows' spans since the last look, the look says every row.
constexpr std::size_t damage_spans_kept = 64;

// Where each picture was drawn on, when the desktop says so.
const spa_pod* damage_meta(spa_pod_builder& b) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_VideoDamage);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_frame choice{};
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, static_cast<std::int32_t>(sizeof(spa_meta_region) * damage_regions));
    spa_pod_builder_int(&b, static_cast<std::int32_t>(sizeof(spa_meta_region)));
    spa_pod_builder_int(&b, static_cast<std::int32_t>(sizeof(spa_meta_region) * damage_regions));
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Frames that only move the cursor carry no picture.
bool carries_picture(const spa_buffer& buffer) {
    if (buffer.n_datas < 1) return false;
    const spa_data& plane = buffer.datas[0];
    return plane.data && plane.chunk && plane.chunk->size != 0 &&
           (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
}

}  // namespace

struct PipeWireFrames::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook stream_listener{};
    spa_hook core_listener{};
    spa_video_info_raw format{};

    std::mutex mutex;
    std::condition_variable changed;
    // Shared with the capture that uses it, so handing it over copies no pixels.
    std::shared_ptr<const Frame> latest;
    std::uint64_t pictures = 0;  // kept so far
    // The rows the pictures since the last look were drawn on; every row when one did not say.
    std::vector<RowSpan> damaged;
    bool damaged_all = false;
    std::optional<std::string> failure;

    void fail(std::string text) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(text);
        changed.notify_all();
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        if (!param || id != SPA_PARAM_Format) return;
        std::uint32_t media_type = 0;
        std::uint32_t media_subtype = 0;
        if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
            media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(param, &self->format) < 0)
            return;
        std::uint8_t buffer[512];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        const spa_pod* params[] = {shared_memory_buffers(b), damage_meta(b)};
        pw_stream_update_params(self->stream, params, 2);
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state,
                                 const char* error) {
        auto* self = static_cast<State*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->fail(std::string("the screen stream failed: ") +
                       (error ? error : "no reason given"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            self->fail("the desktop stopped sharing the screen");
    }

    static void on_process(void* data) {
        auto* self = static_cast<State*>(data);
        // Only the newest picture matters; older ones go straight back.
        // The older ones still say where they were drawn on.
        pw_buffer* newest = nullptr;
        while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
            if (newest) {
                self->note_damage(*newest->buffer);
                pw_stream_queue_buffer(self->stream, newest);
            }
            newest = next;
        }
        if (!newest) return;
        self->keep(*newest->buffer);
        pw_stream_queue_buffer(self->stream, newest);
    }

    void note_damage(const spa_buffer& buffer) {
        if (!carries_picture(buffer)) return;
        std::lock_guard lock(mutex);
        add_damage(buffer);
    }

    void add_damage(const spa_buffer& buffer) {
        std::size_t found = 0;
        if (spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage)) {
            spa_meta_region* region = nullptr;
            spa_meta_for_each(region, meta) {
                if (!spa_meta_region_is_valid(region)) break;
                const std::int64_t top = std::max<std::int64_t>(region->region.position.y, 0);
                const std::int64_t bottom =
                    std::int64_t{region->region.position.y} + region->region.size.height;
                if (bottom > top && damaged.size() < damage_spans_kept)
                    damaged.push_back({static_cast<std::uint32_t>(top),
                                       static_cast<std::uint32_t>(
                                           std::min<std::int64_t>(bottom, UINT32_MAX))});
                else if (bottom > top)
                    damaged_all = true;
                ++found;
            }
        }
        if (found == 0) damaged_all = true;
    }

    void keep(const spa_buffer& buffer) {
        if (!carries_picture(buffer)) return;
        const spa_data& plane = buffer.datas[0];
        auto pixel_format = pixel_format_of(format.format);
        if (!pixel_format) return;
        const std::uint32_t width = format.size.width;
        const std::uint32_t height = format.size.height;
        const std::uint32_t stride =
            plane.chunk->stride > 0 ? static_cast<std::uint32_t>(plane.chunk->stride) : width * 4;
        const std::size_t needed = static_cast<std::size_t>(stride) * height;
        if (width == 0 || height == 0 || stride < width * 4 ||
            plane.chunk->offset + needed > plane.maxsize)
            return;
        auto frame = std::make_shared<Frame>(Frame{width, height, stride, *pixel_format, {}});
        const auto* first = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
        frame->pixels.assign(first, first + needed);
        std::lock_guard lock(mutex);
        latest = std::move(frame);
        ++pictures;
        add_damage(buffer);
        changed.notify_all();
    }

    static void on_core_error(void* data, std::uint32_t id, int, int, const char* message) {
        if (id == PW_ID_CORE)
            static_cast<State*>(data)->fail(std::string("PipeWire failed: ") +
                                            (message ? message : "no reason given"));
    }
};

namespace {

const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = PipeWireFrames::State::on_state_changed;
    events.param_changed = PipeWireFrames::State::on_param_changed;
    events.process = PipeWireFrames::State::on_process;
    return events;
}();

const pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = PipeWireFrames::State::on_core_error;
    return events;
}();

void init_pipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

Result<std::unique_ptr<PipeWireFrames>> PipeWireFrames::connect(UniqueFd remote,
                                                                std::uint32_t node_id) {
    init_pipewire();
    auto state = std::make_unique<State>();
    std::unique_ptr<PipeWireFrames> frames(new PipeWireFrames(std::move(state)));
    State& s = *frames->m_state;
    s.loop = pw_thread_loop_new("screen-frames", nullptr);
    if (!s.loop) return make_error("cannot start PipeWire's thread for the screen stream");
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context) return make_error("cannot create a PipeWire context for the screen stream");
    if (pw_thread_loop_start(s.loop) < 0)
        return make_error("cannot start PipeWire's thread for the screen stream");
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect_fd(s.context, remote.release(), nullptr, 0);
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        return make_error(std::string("cannot reach PipeWire through the portal: ") +
                          std::strerror(errno));
    }
    pw_core_add_listener(s.core, &s.core_listener, &core_events, &s);
    s.stream = pw_stream_new(s.core, "murmelo-screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) {
        pw_thread_loop_unlock(s.loop);
        return make_error("cannot create the PipeWire stream for the screen");
    }
    pw_stream_add_listener(s.stream, &s.stream_listener, &stream_events, &s);
    std::uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {video_formats(b)};
    const int connected = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(s.loop);
    if (connected < 0)
        return make_error(std::string("cannot connect to the screen stream: ") +
                          std::strerror(-connected));
    return frames;
}

PipeWireFrames::PipeWireFrames(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PipeWireFrames::~PipeWireFrames() {
    State& s = *m_state;
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        if (s.stream) pw_stream_destroy(s.stream);
        if (s.core) pw_core_disconnect(s.core);
        pw_thread_loop_unlock(s.loop);
        pw_thread_loop_stop(s.loop);
    }
    if (s.context) pw_context_destroy(s.context);
    if (s.loop) pw_thread_loop_destroy(s.loop);
}

Result<void> PipeWireFrames::with_latest(std::chrono::milliseconds timeout, const FrameUser& use) {
    State& s = *m_state;
    std::shared_ptr<const Frame> frame;
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, timeout,
                           [&] { return s.latest != nullptr || s.failure.has_value(); });
        if (s.failure) return Error{*s.failure};
        if (!s.latest) return make_error("the desktop sent no picture of the screen in time");
        frame = s.latest;
    }
    return use(frame->view());
}

PipeWireFrames::Seen PipeWireFrames::take_seen() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    Seen seen{s.pictures, s.damaged_all ? std::vector<RowSpan>{every_row} : std::move(s.damaged)};
    s.damaged.clear();
    s.damaged_all = false;
    return seen;
}

PortalScreenCapture::PortalScreenCapture(SessionStarter start_session,
                                         std::optional<std::filesystem::path> token_file,
                                         std::shared_ptr<PortalSessionShare> control)
    : m_start_session(std::move(start_session)),
      m_token_file(std::move(token_file)),
      m_control(std::move(control)) {}

PortalScreenCapture::~PortalScreenCapture() = default;

Result<void> PortalScreenCapture::ensure_own_session() {
    if (m_own && m_own->ended()) m_own.reset();
    if (m_own) return {};
    PortalSession::Options options{PortalAccess::CaptureOnly, std::nullopt, {}};
    if (m_token_file) {
        if (auto token = file_io::read_file(*m_token_file); token && !token->empty())
            options.restore_token = *token;
    }
    auto started = m_start_session(options);
    if (!started) return Error{started.error()};
    // A token is good for one use: the desktop hands out a new one every time.
    if (m_token_file && (*started)->restore_token()) {
        if (!file_io::create_directories(m_token_file->parent_path()))
            std::fprintf(
                stderr,
                "murmelo: cannot create the settings folder for the screen-capture permission\n");
        if (auto saved =
                file_io::write_file_atomically(*m_token_file, *(*started)->restore_token());
            !saved)
            std::fprintf(stderr, "murmelo: cannot keep the screen-capture permission: %s\n",
                         saved.error().c_str());
    }
    m_own = std::move(*started);
    return {};
}

Result<std::shared_ptr<PortalSession>> PortalScreenCapture::source() {
    // A session of capture's own that is open already when control begins stays open but idle:
    // during control the picture must show the monitor the peer's pointer moves on, which is the
    // one the desktop shares for control (the user may pick another in each dialog), and once
    // control ends capture goes on with its own again without asking anybody.
    if (m_control) {
        if (auto lent = m_control->borrow()) return lent;
    }
    if (auto ready = ensure_own_session(); !ready) return Error{ready.error()};
    return m_own;
}

Result<std::vector<MonitorRecord>> PortalScreenCapture::monitors() {
    std::lock_guard lock(m_mutex);
    auto from = source();
    if (!from) return Error{from.error()};
    const auto& stream = (*from)->stream();
    MonitorRecord record;
    record.device_name = device_name;
    record.id = monitor_id(device_name);
    record.width = static_cast<std::uint32_t>(std::max(stream.width, 0));
    record.height = static_cast<std::uint32_t>(std::max(stream.height, 0));
    record.primary = true;
    record.x = stream.x;
    record.y = stream.y;
    return std::vector<MonitorRecord>{record};
}

ScreenLook PortalScreenCapture::look(const MonitorRecord& monitor) {
    std::lock_guard lock(m_mutex);
    const std::optional<Look> previous = std::exchange(m_last_look, std::nullopt);
    // The stream the next capture reads: control's while it is lent, else capture's own. Starting
    // one is left to the capture, which may ask the desktop.
    std::shared_ptr<PortalSession> next = m_control ? m_control->borrow() : nullptr;
    if (!next) next = m_own;
    if (monitor.id != monitor_id(device_name) || !m_frames || !next || next->ended() ||
        m_frames_from.lock() != next)
        return {};
    PipeWireFrames::Seen seen = m_frames->take_seen();
    m_last_look = Look{m_streams, seen.pictures};
    if (!previous || previous->stream != m_streams || seen.pictures == 0) return {};
    // The desktop sends a picture only when the screen changed; none since the previous look on
    // the same stream means it still shows what that look's capture took.
    if (previous->pictures == seen.pictures) return {ScreenChange::Unchanged, {}};
    return {ScreenChange::Changed, std::move(seen.rows)};
}

Result<void> PortalScreenCapture::capture(const MonitorRecord& monitor, const FrameUser& use) {
    std::lock_guard lock(m_mutex);
    if (monitor.id != monitor_id(device_name)) return make_error("monitor not found");
    auto from = source();
    if (!from) return Error{from.error()};
    // Held for this picture only: once control has ended, its session is let go of here.
    const std::shared_ptr<PortalSession> session = std::move(*from);
    if (m_frames && m_frames_from.lock() != session) m_frames.reset();
    if (!m_frames) {
        auto remote = session->open_pipewire_remote();
        if (!remote) return Error{remote.error()};
        auto frames = PipeWireFrames::connect(std::move(*remote), session->stream().node_id);
        if (!frames) return Error{frames.error()};
        m_frames = std::move(*frames);
        m_frames_from = session;
        ++m_streams;
    }
    auto taken = m_frames->with_latest(first_frame_timeout, use);
    // A stream whose session has ended is rebuilt at the next capture, from whichever session
    // is there then.
    if (!taken && session->ended()) {
        m_frames.reset();
        if (session == m_own) m_own.reset();
    }
    return taken;
}

}  // namespace murmelo::platform
