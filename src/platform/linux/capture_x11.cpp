#include "platform/linux/capture_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_monitors.h"
#include "platform/linux/x11_owned.h"

namespace murmelo::platform {
namespace {

std::uint32_t id_of(std::string_view name) { return monitor_id(name); }

std::string x_error_text(Display* display, int code) {
    char text[160] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text;
}

std::optional<PixelFormat> direct_format(const XImage& image) {
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst)
        return std::nullopt;
    if (image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 && image.blue_mask == 0xFF)
        return PixelFormat::Bgrx;
    if (image.red_mask == 0xFF && image.green_mask == 0xFF00 && image.blue_mask == 0xFF0000)
        return PixelFormat::Rgbx;
    return std::nullopt;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long top = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

// One System V segment attached to the server; removed from the system as soon as both sides
// hold it, so it cannot outlive the process.
struct ShmSegment {
    Display* display = nullptr;
    XShmSegmentInfo info{};
    std::size_t size = 0;
    bool attached = false;

    ShmSegment() { info.shmid = -1; info.shmaddr = reinterpret_cast<char*>(-1); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() {
        if (attached) {
            XShmDetach(display, &info);
            XSync(display, False);
        }
        if (info.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(info.shmaddr);
        if (info.shmid != -1)
            shmctl(info.shmid, IPC_RMID, nullptr);
    }
};

struct X11ScreenCapture::Connection {
    XConnection display;
    Window root = 0;
    int screen = 0;
    bool shm = false;
    std::optional<X11MonitorCache> monitors;
    // What was drawn on the root window (its children included) since the last look; 0 where the
    // server has no DAMAGE extension.
    Damage damage = 0;
    XserverRegion damaged = 0;  // receives the damage at each look
    struct Look {
        std::uint32_t monitor_id = 0;
        std::uint64_t generation = 0;
    };
    std::optional<Look> last_look;
    std::unique_ptr<ShmSegment> segment;
    XImagePtr shm_image;  // describes the segment's current picture; its data is the segment's
    std::vector<std::uint8_t> converted;  // for pixel layouts the encoder cannot take directly

    ~Connection() { drop_shm_image(); segment.reset(); }

    void drop_shm_image() {
        if (!shm_image)
            return;
        // The pixels belong to the segment and the segment info to us.
        shm_image->data = nullptr;
        shm_image->obdata = nullptr;
        shm_image.reset();
    }
};

X11ScreenCapture::X11ScreenCapture() = default;
X11ScreenCapture::~X11ScreenCapture() = default;

namespace {

// Reads the events that have arrived: monitor announcements mark the list for reading again, the
// damage reports only say what the next look fetches anyway.
void read_events(X11ScreenCapture::Connection& connection) {
    Display* display = connection.display.get();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        connection.monitors->handle(event);
    }
}

Result<std::vector<MonitorRecord>> list_monitors(X11ScreenCapture::Connection& connection) {
    read_events(connection);
    auto monitors = connection.monitors->monitors();
    if (!monitors)
        return Error{monitors.error()};
    std::vector<MonitorRecord> records;
    for (const auto& monitor : *monitors) {
        MonitorRecord record;
        record.device_name = monitor.name;
        record.id = id_of(record.device_name);
        record.width = static_cast<std::uint32_t>(monitor.width);
        record.height = static_cast<std::uint32_t>(monitor.height);
        record.primary = monitor.primary;
        record.x = monitor.x;
        record.y = monitor.y;
        records.push_back(std::move(record));
    }
    return records;
}

Result<std::unique_ptr<X11ScreenCapture::Connection>> open_connection() {
    XConnection display = open_x_connection();
    if (!display)
        return Error{"screen capture needs an X11 display, and none could be opened"};
    auto connection = std::make_unique<X11ScreenCapture::Connection>();
    connection->screen = DefaultScreen(display.get());
    connection->root = RootWindow(display.get(), connection->screen);
    connection->shm = XShmQueryExtension(display.get());
    connection->monitors.emplace(display.get());
    int event_base = 0, error_base = 0, major = 1, minor = 1;
    if (XDamageQueryExtension(display.get(), &event_base, &error_base) &&
        XDamageQueryVersion(display.get(), &major, &minor) &&
        XFixesQueryExtension(display.get(), &event_base, &error_base) &&
        (major = 2, minor = 0, XFixesQueryVersion(display.get(), &major, &minor))) {
        // From now on every drawing is recorded, so the first look after a grab sees whatever was
        // drawn during it.
        connection->damage = XDamageCreate(display.get(), connection->root, XDamageReportNonEmpty);
        connection->damaged = XFixesCreateRegion(display.get(), nullptr, 0);
    }
    connection->display = std::move(display);
    return connection;
}

Result<void> ensure_open(std::unique_ptr<X11ScreenCapture::Connection>& connection) {
    if (connection)
        return {};
    auto opened = open_connection();
    if (!opened)
        return Error{opened.error()};
    connection = std::move(*opened);
    return {};
}

// Makes the segment and its image fit a width x height grab; false when shared memory is not
// to be had, in which case the caller reads the pixels over the connection instead.
bool prepare_shm(X11ScreenCapture::Connection& connection, X11ErrorTrap& trap, unsigned width, unsigned height) {
    Display* display = connection.display.get();
    if (connection.shm_image && static_cast<unsigned>(connection.shm_image->width) == width &&
        static_cast<unsigned>(connection.shm_image->height) == height)
        return true;
    connection.drop_shm_image();

    auto segment = connection.segment ? std::move(connection.segment) : std::make_unique<ShmSegment>();
    XImagePtr image(XShmCreateImage(display, DefaultVisual(display, connection.screen),
                                   static_cast<unsigned>(DefaultDepth(display, connection.screen)), ZPixmap,
                                   nullptr, &segment->info, width, height));
    if (!image) {
        connection.segment = std::move(segment);
        return false;
    }
    const std::size_t needed = static_cast<std::size_t>(image->bytes_per_line) * height;
    if (segment->size < needed) {
        segment = std::make_unique<ShmSegment>();
        segment->display = display;
        segment->info.shmid = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
        if (segment->info.shmid == -1) {
            image->obdata = nullptr;
            return false;
        }
        void* address = shmat(segment->info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            image->obdata = nullptr;
            return false;
        }
        segment->info.shmaddr = static_cast<char*>(address);
        segment->info.readOnly = False;
        segment->size = needed;
        trap.clear();
        segment->attached = XShmAttach(display, &segment->info) != 0;
        if (!segment->attached || trap.error() != 0) {
            // A server on another machine, or one that may not touch our memory.
            segment->attached = false;
            connection.shm = false;
            image->obdata = nullptr;
            return false;
        }
        shmctl(segment->info.shmid, IPC_RMID, nullptr);
        segment->info.shmid = -1;
    }
    image->data = segment->info.shmaddr;
    image->obdata = reinterpret_cast<char*>(&segment->info);
    connection.segment = std::move(segment);
    connection.shm_image = std::move(image);
    return true;
}

}  // namespace

Result<std::vector<MonitorRecord>> X11ScreenCapture::monitors() {
    std::lock_guard lock(m_mutex);
    if (auto opened = ensure_open(m_connection); !opened)
        return Error{opened.error()};
    X11ErrorTrap trap(m_connection->display.get());
    auto records = list_monitors(*m_connection);
    if (int code = trap.error(); code != 0)
        return Error{"listing the monitors failed: " + x_error_text(m_connection->display.get(), code)};
    return records;
}

ScreenLook X11ScreenCapture::look(const MonitorRecord& monitor) {
    std::lock_guard lock(m_mutex);
    if (auto opened = ensure_open(m_connection); !opened)
        return {};
    Connection& connection = *m_connection;
    if (!connection.damage)
        return {};
    Display* display = connection.display.get();
    X11ErrorTrap trap(display);

    // Takes what was drawn since the previous look and starts recording afresh, before any grab
    // that follows.
    XDamageSubtract(display, connection.damage, None, connection.damaged);
    int count = 0;
    XFreePtr<XRectangle> rectangles(XFixesFetchRegion(display, connection.damaged, &count));
    // The reply came after every announcement the server made before it.
    auto monitors = list_monitors(connection);
    const std::optional<Connection::Look> previous = connection.last_look;
    connection.last_look.reset();
    if (!monitors || trap.error() != 0 || (count > 0 && !rectangles))
        return {};
    connection.last_look = Connection::Look{monitor.id, connection.monitors->generation()};

    if (!previous || previous->monitor_id != monitor.id ||
        previous->generation != connection.last_look->generation)
        return {};
    const long left = monitor.x;
    const long top = monitor.y;
    const long right = left + static_cast<long>(monitor.width);
    const long bottom = top + static_cast<long>(monitor.height);
    ScreenLook seen{ScreenChange::Unchanged, {}};
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rectangles.get()[i];
        const long r_bottom = r.y + static_cast<long>(r.height);
        if (r.x < right && r.x + static_cast<long>(r.width) > left && r.y < bottom && r_bottom > top)
            seen.rows.push_back({static_cast<std::uint32_t>(std::max<long>(r.y, top) - top),
                                 static_cast<std::uint32_t>(std::min(r_bottom, bottom) - top)});
    }
    if (!seen.rows.empty())
        seen.change = ScreenChange::Changed;
    return seen;
}

Result<void> X11ScreenCapture::capture(const MonitorRecord& monitor, const FrameUser& use) {
    return capture_arriving(
        monitor,
        [&use](const ImageView& frame, const RowSource& rows) -> Result<void> {
            if (auto read = rows([](std::uint32_t) {}); !read)
                return read;
            return use(frame);
        },
        all_rows);
}

namespace {

// The wanted rows within a picture of `height` rows, merged, top to bottom.
std::vector<RowSpan> rows_within(unsigned height, std::span<const RowSpan> wanted) {
    std::vector<RowSpan> rows;
    for (const RowSpan& span : wanted) {
        const RowSpan clipped{span.top, std::min<std::uint32_t>(span.bottom, height)};
        if (clipped.top < clipped.bottom)
            rows.push_back(clipped);
    }
    std::sort(rows.begin(), rows.end(), [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
    std::vector<RowSpan> pieces;
    for (const RowSpan& span : rows) {
        if (!pieces.empty() && span.top <= pieces.back().bottom)
            pieces.back().bottom = std::max(pieces.back().bottom, span.bottom);
        else
            pieces.push_back(span);
    }
    return pieces;
}

}  // namespace

Result<void> X11ScreenCapture::capture_arriving(const MonitorRecord& monitor, const ArrivingFrameUser& use,
                                                std::span<const RowSpan> wanted) {
    std::lock_guard lock(m_mutex);
    if (auto opened = ensure_open(m_connection); !opened)
        return Error{opened.error()};
    Connection& connection = *m_connection;
    Display* display = connection.display.get();
    // Open until the last piece is read, which happens inside `use`.
    X11ErrorTrap trap(display);

    auto records = list_monitors(connection);
    if (!records)
        return Error{records.error()};
    const MonitorRecord* current = nullptr;
    for (const auto& record : *records) {
        if (record.id == monitor.id) {
            current = &record;
            break;
        }
    }
    if (!current)
        return Error{"the monitor " + monitor.device_name + " is no longer attached"};
    if (current->width == 0 || current->height == 0)
        return Error{"the monitor " + current->device_name + " has no pixels"};
    const int left = current->x;
    const int top = current->y;
    const unsigned height = current->height;
    std::vector<RowSpan> pieces = rows_within(height, wanted);
    const bool every_row_wanted = pieces.size() == 1 && pieces.front() == RowSpan{0, height};
    // Rows left unread hold whatever the segment held: the caller counts on them showing the
    // monitor it named.
    if (!every_row_wanted && (current->x != monitor.x || current->y != monitor.y ||
                              current->width != monitor.width || current->height != monitor.height))
        return Error{"the monitor " + current->device_name + " moved or changed size while it was read"};
    // A first piece of about an eighth (whole 16-row blocks, as the encoder cuts its bands): the
    // encoder starts on it while the server copies the rest.
    const unsigned first = std::min(height, std::max(16U, (height / 8 + 15) / 16 * 16));
    if (!pieces.empty() && pieces.front().bottom - pieces.front().top > first) {
        const RowSpan head{pieces.front().top, pieces.front().top + first};
        pieces.front().top = head.bottom;
        pieces.insert(pieces.begin(), head);
    }

    // Rows [from, to) of the monitor into the segment, where the whole picture's rows lie.
    auto read_rows = [&](unsigned from, unsigned to) -> int {
        XImage piece = *connection.shm_image;
        piece.height = static_cast<int>(to - from);
        piece.data += static_cast<std::size_t>(piece.bytes_per_line) * from;
        trap.clear();
        const bool read = XShmGetImage(display, connection.root, &piece, left, top + static_cast<int>(from),
                                       AllPlanes) != 0;
        const int code = trap.error();
        if (read && code == 0) {
            // The server's answer names the visual's masks; the picture as a whole has them.
            connection.shm_image->red_mask = piece.red_mask;
            connection.shm_image->green_mask = piece.green_mask;
            connection.shm_image->blue_mask = piece.blue_mask;
            return 0;
        }
        return code != 0 ? code : BadImplementation;
    };
    XImagePtr plain;
    XImage* image = nullptr;
    std::size_t pieces_read = 0;
    if (connection.shm && prepare_shm(connection, trap, current->width, height)) {
        if (pieces.empty() || read_rows(pieces.front().top, pieces.front().bottom) == 0) {
            image = connection.shm_image.get();
            pieces_read = pieces.empty() ? 0 : 1;
        }
    }
    if (!image) {
        trap.clear();
        plain.reset(XGetImage(display, connection.root, left, top, current->width, height, AllPlanes, ZPixmap));
        int code = trap.error();
        if (!plain || code != 0)
            return Error{"the screen could not be read" +
                         (code != 0 ? ": " + x_error_text(display, code) : std::string())};
        image = plain.get();
        pieces = {RowSpan{0, height}};
        pieces_read = 1;
    }

    ImageView view{static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height),
                   static_cast<std::uint32_t>(image->bytes_per_line), PixelFormat::Bgrx,
                   reinterpret_cast<const std::uint8_t*>(image->data)};
    // Rows outside the pieces are not wanted: whatever they hold is not read.
    auto rest = [&](const RowsArrived& rows) -> Result<void> {
        if (pieces_read > 0)
            rows(pieces[pieces_read - 1].bottom);
        for (; pieces_read < pieces.size(); ++pieces_read) {
            const RowSpan piece = pieces[pieces_read];
            if (const int code = read_rows(piece.top, piece.bottom); code != 0)
                return Error{"the screen could not be read: " + x_error_text(display, code)};
            rows(piece.bottom);
        }
        return {};
    };
    if (auto format = direct_format(*image)) {
        view.format = *format;
        return use(view, rest);
    }
    // 16-bit and other layouts: the whole picture first, then one pass through the server's masks
    // into RGBX.
    if (auto read = rest([](std::uint32_t) {}); !read)
        return read;
    auto& out = connection.converted;
    out.resize(static_cast<std::size_t>(view.width) * view.height * 4);
    std::size_t at = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x, at += 4) {
            const unsigned long pixel = XGetPixel(image, x, y);
            out[at] = channel(pixel, image->red_mask);
            out[at + 1] = channel(pixel, image->green_mask);
            out[at + 2] = channel(pixel, image->blue_mask);
            out[at + 3] = 0xFF;
        }
    }
    view.stride = view.width * 4;
    view.format = PixelFormat::Rgbx;
    view.pixels = out.data();
    return use(view, [&view](const RowsArrived& rows) -> Result<void> {
        rows(view.height);
        return {};
    });
}

}  // namespace murmelo::platform
