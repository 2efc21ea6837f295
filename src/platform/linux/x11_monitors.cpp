#include "platform/linux/x11_monitors.h"

#include <algorithm>

#include "platform/linux/x11_owned.h"

namespace murmelo::platform {
namespace {

bool has_randr_monitors(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XRRQueryExtension(display, &event_base, &error_base) &&
           XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace

Result<std::vector<X11Monitor>> list_x11_monitors(Display* display, MonitorNames wanted) {
    const int screen = DefaultScreen(display);
    std::vector<X11Monitor> monitors;
    auto whole_screen = [&] {
        monitors.push_back(
            {"screen", 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), true});
        return monitors;
    };
    if (!has_randr_monitors(display)) return whole_screen();
    int count = 0;
    XRRMonitorsPtr infos(XRRGetMonitors(display, RootWindow(display, screen), True, &count));
    if (!infos && count != 0) return Error{"the X server did not list its monitors"};
    // A server whose outputs are all off still has its screen.
    if (count <= 0) return whole_screen();
    // All names in one round trip; names of atoms the server does not know stay null.
    std::vector<Atom> atoms;
    std::vector<int> atom_of(static_cast<std::size_t>(std::max(count, 0)), -1);
    for (int i = 0; i < count; ++i) {
        if (infos.get()[i].name == None || wanted == MonitorNames::Skip) continue;
        atom_of[static_cast<std::size_t>(i)] = static_cast<int>(atoms.size());
        atoms.push_back(infos.get()[i].name);
    }
    std::vector<char*> raw_names(atoms.size(), nullptr);
    // Its status is not needed: a name the server could not give stays null, and the fallback
    // below covers it; the names it did give are owned below either way.
    if (!atoms.empty())
        XGetAtomNames(display, atoms.data(), static_cast<int>(atoms.size()), raw_names.data());
    std::vector<XFreePtr<char>> names;
    for (char* name : raw_names) names.emplace_back(name);
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos.get()[i];
        const int slot = atom_of[static_cast<std::size_t>(i)];
        const char* name = slot < 0 ? nullptr : names[static_cast<std::size_t>(slot)].get();
        monitors.push_back({name ? std::string(name) : "monitor-" + std::to_string(i), info.x,
                            info.y, std::max(info.width, 0), std::max(info.height, 0),
                            info.primary != 0});
    }
    return monitors;
}

X11MonitorCache::X11MonitorCache(Display* display) : m_display(display) {
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, StructureNotifyMask);
    int error_base = 0;
    if (XRRQueryExtension(display, &m_randr_event_base, &error_base))
        XRRSelectInput(display, root,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        m_randr_event_base = -1;
}

bool X11MonitorCache::handle(XEvent& event) {
    const bool root_configured =
        event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(m_display);
    const bool randr = m_randr_event_base >= 0 && (event.type == m_randr_event_base + RRScreenChangeNotify ||
                                                   event.type == m_randr_event_base + RRNotify);
    if (!root_configured && !randr)
        return false;
    // Keeps Xlib's idea of the screen's size current for the whole-screen fallback.
    XRRUpdateConfiguration(&event);
    m_stale = true;
    return true;
}

Result<std::vector<X11Monitor>> X11MonitorCache::monitors() {
    if (!m_stale && m_monitors)
        return *m_monitors;
    auto listed = list_x11_monitors(m_display);
    if (!listed)
        return listed;
    m_stale = false;
    if (m_monitors != *listed) {
        m_monitors = *listed;
        ++m_generation;
    }
    return listed;
}

const X11Monitor* primary_x11_monitor(const std::vector<X11Monitor>& monitors) {
    if (monitors.empty()) return nullptr;
    auto marked = std::find_if(monitors.begin(), monitors.end(),
                               [](const X11Monitor& m) { return m.primary; });
    return marked != monitors.end() ? &*marked : &monitors.front();
}

}  // namespace murmelo::platform
