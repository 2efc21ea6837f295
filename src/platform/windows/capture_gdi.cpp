#include "platform/windows/capture_gdi.h"

#include <cmath>
#include <limits>
#include <memory>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

std::uint32_t saturated(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    constexpr double limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::uint32_t>(value >= limit ? limit : value);
}

// Owners of the GDI objects of one capture.
struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
struct ObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter>;

// Puts an object into a DC for as long as it lives, then puts the old one back, so the
// object is free to be deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(SelectObject(dc, object)) {}
    ~Selection() {
        if (m_old && m_old != HGDI_ERROR) SelectObject(m_dc, m_old);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    bool ok() const { return m_old && m_old != HGDI_ERROR; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

UniqueDc display_dc(const std::wstring& device) {
    return UniqueDc(CreateDCW(device.c_str(), device.c_str(), nullptr, nullptr));
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* records = reinterpret_cast<std::vector<MonitorRecord>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;  // gone meanwhile
    MonitorRecord record;
    record.device_name = win32::to_utf8(info.szDevice);
    record.id = monitor_id(record.device_name);
    record.width =
        static_cast<std::uint32_t>(std::max<LONG>(0, info.rcMonitor.right - info.rcMonitor.left));
    record.height =
        static_cast<std::uint32_t>(std::max<LONG>(0, info.rcMonitor.bottom - info.rcMonitor.top));
    record.x = info.rcMonitor.left;
    record.y = info.rcMonitor.top;
    record.primary = info.dwFlags & MONITORINFOF_PRIMARY;
    if (auto dc = display_dc(info.szDevice))
        record.scale_factor =
            scale_factor(GetDeviceCaps(dc.get(), DESKTOPHORZRES), GetDeviceCaps(dc.get(), HORZRES));
    records->push_back(std::move(record));
    return TRUE;
}

}  // namespace

float scale_factor(int physical_width, int logical_width) {
    if (physical_width <= 0 || logical_width <= 0) return 1.0F;
    return static_cast<float>(physical_width) / static_cast<float>(logical_width);
}

PhysicalSize capture_size(const MonitorRecord& monitor) {
    return {saturated(static_cast<double>(monitor.width) * monitor.scale_factor),
            saturated(static_cast<double>(monitor.height) * monitor.scale_factor)};
}

Result<std::vector<MonitorRecord>> GdiScreenCapture::monitors() {
    std::vector<MonitorRecord> records;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&records)))
        return make_error("could not enumerate the monitors");
    return records;
}

Result<void> GdiScreenCapture::capture(const MonitorRecord& monitor, const FrameUser& use) {
    // Found again by id: the record may be older than a change of monitors.
    auto current = monitors();
    if (!current) return Error{current.error()};
    const MonitorRecord* found = nullptr;
    for (const auto& record : *current)
        if (record.id == monitor.id) found = &record;
    if (!found) return make_error("monitor not found");

    const PhysicalSize size = capture_size(*found);
    if (size.width == 0 || size.height == 0) return make_error("the monitor has no pixels");
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);

    UniqueDc screen = display_dc(win32::to_wide(found->device_name));
    if (!screen) return make_error("could not open the display device " + found->device_name);
    UniqueDc memory(CreateCompatibleDC(screen.get()));
    if (!memory) return make_error("could not create a memory device context");
    UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), width, height));
    if (!bitmap)
        return make_error("could not create a bitmap of " + std::to_string(width) + "x" +
                          std::to_string(height));
    std::vector<std::uint8_t> pixels;
    {
        Selection selected(memory.get(), bitmap.get());
        if (!selected.ok()) return make_error("could not select the bitmap");
        SetStretchBltMode(memory.get(), HALFTONE);
        SetBrushOrgEx(memory.get(), 0, 0, nullptr);  // HALFTONE asks for it
        if (!StretchBlt(memory.get(), 0, 0, width, height, screen.get(), 0, 0, width, height,
                        SRCCOPY))
            return Error{"could not copy the screen: " + win32::last_error().message};
    }
    // Read back once the bitmap is out of the DC, as GetDIBits requires.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    pixels.resize(stride * static_cast<std::size_t>(height));
    if (GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(height), pixels.data(), &info,
                  DIB_RGB_COLORS) != height)
        return make_error("could not read the captured pixels");
    const ImageView view{size.width, size.height, static_cast<std::uint32_t>(stride),
                         PixelFormat::Bgrx, pixels.data()};
    return use(view);
}

}  // namespace murmelo::platform
