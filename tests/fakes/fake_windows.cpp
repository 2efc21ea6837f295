#include "fakes/fake_windows.h"

#include <thread>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <utility>

namespace murmelo::fakes {

namespace {

std::uint32_t to_physical_length(double logical, double scale) {
    const double value = std::round(logical * scale);
    return value <= 0 ? 0U : static_cast<std::uint32_t>(value);
}

std::int32_t to_physical_coordinate(double logical, double scale) {
    return static_cast<std::int32_t>(std::lround(logical * scale));
}

std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string on_off(bool on) { return on ? "on" : "off"; }

std::string entry(std::string_view operation, std::string_view label,
                  std::string_view detail = {}) {
    std::string text{operation};
    text += ' ';
    text += label;
    if (!detail.empty()) {
        text += ' ';
        text += detail;
    }
    return text;
}

}  // namespace

FakeWindowManager::FakeWindowManager(std::string own_page_base_url)
    : m_own_page_base_url(std::move(own_page_base_url)), m_ui_thread(std::this_thread::get_id()) {}

void FakeWindowManager::check_thread(std::string_view operation) const {
    if (std::this_thread::get_id() != m_ui_thread)
        m_thread_violations.push_back(std::string(operation) + " called off the UI thread");
}

std::vector<std::string> FakeWindowManager::thread_violations() const {
    std::lock_guard lock(m_mutex);
    return m_thread_violations;
}

void FakeWindowManager::set_page_call_handler(platform::PageCallHandler handler) {
    std::lock_guard lock(m_mutex);
    check_thread("set_page_call_handler");
    m_page_call_handler = std::move(handler);
}

bool FakeWindowManager::call_from_page(platform::PageCall call,
                                       std::function<void(platform::PageReply)> reply) {
    platform::PageCallHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_page_call_handler;
    }
    // Unlocked: the handler reaches back into the windows (current_url, eval, ...).
    if (!handler) return false;
    handler(std::move(call), std::move(reply));
    return true;
}

bool FakeWindowManager::has_page_call_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_page_call_handler);
}

std::optional<Error> FakeWindowManager::take_failure(std::string_view operation) const {
    check_thread(operation);
    auto it = m_failures.find(operation);
    if (it == m_failures.end()) return std::nullopt;
    Error error{it->second.error};
    if (it->second.once) m_failures.erase(it);
    return error;
}

Result<FakeWindow*> FakeWindowManager::find(std::string_view operation, std::string_view label) {
    if (auto failure = take_failure(operation)) return *failure;
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return Error{std::string(kWindowNotFound)};
    return &it->second;
}

Result<const FakeWindow*> FakeWindowManager::find(std::string_view operation,
                                                  std::string_view label) const {
    if (auto failure = take_failure(operation)) return *failure;
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return Error{std::string(kWindowNotFound)};
    return &it->second;
}

void FakeWindowManager::resize_inner(FakeWindow& window, platform::PhysicalSize inner) const {
    window.inner_size = inner;
    window.outer_size = inner;
    if (window.attributes.decorations) {
        window.outer_size.width += m_decoration_size.width;
        window.outer_size.height += m_decoration_size.height;
    }
}

Result<void> FakeWindowManager::create(const platform::WindowAttributes& attributes) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(m_mutex);
        delay = m_create_delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(m_mutex);
    if (auto failure = take_failure("create")) return *failure;
    if (m_windows.contains(attributes.label)) {
        return Error{"a window labelled '" + attributes.label + "' already exists"};
    }

    FakeWindow window;
    window.attributes = attributes;
    window.scale_factor = m_default_scale;
    window.visible = attributes.visible;
    window.focused = attributes.visible && attributes.focused && attributes.focusable;
    const bool overlay = attributes.kind == platform::WindowKind::Overlay;
    window.always_on_top = attributes.always_on_top || overlay;
    window.click_through = overlay;
    window.handle = m_next_handle++;

    const platform::LogicalSize logical = attributes.inner_size.value_or(m_default_inner_size);
    resize_inner(window, {to_physical_length(logical.width, window.scale_factor),
                          to_physical_length(logical.height, window.scale_factor)});

    if (attributes.position) {
        window.outer_position = {
            to_physical_coordinate(attributes.position->x, window.scale_factor),
            to_physical_coordinate(attributes.position->y, window.scale_factor)};
    } else if (attributes.centered && m_primary_monitor) {
        const auto& area_position = m_primary_monitor->work_area_position;
        const auto& area_size = m_primary_monitor->work_area_size;
        const auto free_x = static_cast<std::int64_t>(area_size.width) - window.outer_size.width;
        const auto free_y = static_cast<std::int64_t>(area_size.height) - window.outer_size.height;
        window.outer_position = {static_cast<std::int32_t>(area_position.x + free_x / 2),
                                 static_cast<std::int32_t>(area_position.y + free_y / 2)};
    }

    window.current_url = attributes.page.kind == platform::PageSource::Kind::Remote
                             ? attributes.page.location
                             : m_own_page_base_url + attributes.page.location;

    if (window.focused) {
        for (auto& [label, other] : m_windows) other.focused = false;
    }
    m_windows.emplace(attributes.label, std::move(window));
    m_log.push_back(entry("create", attributes.label));
    return {};
}

bool FakeWindowManager::exists(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    check_thread("exists");
    return m_windows.contains(label);
}

Result<void> FakeWindowManager::destroy(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("destroy", label);
    if (!window) return Error{window.error()};
    m_windows.erase(m_windows.find(label));
    m_log.push_back(entry("destroy", label));
    return {};
}

Result<void> FakeWindowManager::show(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("show", label);
    if (!window) return Error{window.error()};
    (*window)->visible = true;
    m_log.push_back(entry("show", label));
    return {};
}

Result<void> FakeWindowManager::hide(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("hide", label);
    if (!window) return Error{window.error()};
    (*window)->visible = false;
    (*window)->focused = false;
    m_log.push_back(entry("hide", label));
    return {};
}

Result<void> FakeWindowManager::minimize(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("minimize", label);
    if (!window) return Error{window.error()};
    (*window)->minimized = true;
    (*window)->focused = false;
    m_log.push_back(entry("minimize", label));
    return {};
}

Result<void> FakeWindowManager::unminimize(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("unminimize", label);
    if (!window) return Error{window.error()};
    (*window)->minimized = false;
    m_log.push_back(entry("unminimize", label));
    return {};
}

Result<void> FakeWindowManager::focus(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("focus", label);
    if (!window) return Error{window.error()};
    for (auto& [name, other] : m_windows) other.focused = false;
    (*window)->focused = true;
    m_log.push_back(entry("focus", label));
    return {};
}

Result<bool> FakeWindowManager::is_visible(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("is_visible", label);
    if (!window) return Error{window.error()};
    return (*window)->visible;
}

Result<bool> FakeWindowManager::is_focused(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("is_focused", label);
    if (!window) return Error{window.error()};
    return (*window)->focused;
}

Result<void> FakeWindowManager::set_inner_size(std::string_view label, platform::LogicalSize size) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_inner_size", label);
    if (!window) return Error{window.error()};
    const double scale = (*window)->scale_factor;
    resize_inner(**window,
                 {to_physical_length(size.width, scale), to_physical_length(size.height, scale)});
    m_log.push_back(entry("set_inner_size", label, number(size.width) + "x" + number(size.height)));
    return {};
}

Result<void> FakeWindowManager::set_inner_size_physical(std::string_view label,
                                                        platform::PhysicalSize size) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_inner_size_physical", label);
    if (!window) return Error{window.error()};
    resize_inner(**window, size);
    m_log.push_back(entry("set_inner_size_physical", label,
                          std::to_string(size.width) + "x" + std::to_string(size.height)));
    return {};
}

Result<void> FakeWindowManager::set_position(std::string_view label,
                                             platform::LogicalPosition position) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_position", label);
    if (!window) return Error{window.error()};
    const double scale = (*window)->scale_factor;
    (*window)->outer_position = {to_physical_coordinate(position.x, scale),
                                 to_physical_coordinate(position.y, scale)};
    m_log.push_back(entry("set_position", label, number(position.x) + "," + number(position.y)));
    return {};
}

Result<void> FakeWindowManager::set_position_physical(std::string_view label,
                                                      platform::PhysicalPosition position) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_position_physical", label);
    if (!window) return Error{window.error()};
    (*window)->outer_position = position;
    m_log.push_back(entry("set_position_physical", label,
                          std::to_string(position.x) + "," + std::to_string(position.y)));
    return {};
}

Result<platform::PhysicalPosition> FakeWindowManager::outer_position(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("outer_position", label);
    if (!window) return Error{window.error()};
    return (*window)->outer_position;
}

Result<platform::PhysicalSize> FakeWindowManager::outer_size(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("outer_size", label);
    if (!window) return Error{window.error()};
    return (*window)->outer_size;
}

Result<platform::PhysicalSize> FakeWindowManager::inner_size(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("inner_size", label);
    if (!window) return Error{window.error()};
    return (*window)->inner_size;
}

Result<double> FakeWindowManager::scale_factor(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("scale_factor", label);
    if (!window) return Error{window.error()};
    return (*window)->scale_factor;
}

Result<std::optional<platform::Monitor>> FakeWindowManager::current_monitor(
    std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("current_monitor", label);
    if (!window) return Error{window.error()};
    return (*window)->monitor.value_or(m_primary_monitor);
}

Result<std::optional<platform::Monitor>> FakeWindowManager::primary_monitor() const {
    std::lock_guard lock(m_mutex);
    if (auto failure = take_failure("primary_monitor")) return *failure;
    return m_primary_monitor;
}

Result<void> FakeWindowManager::set_always_on_top(std::string_view label, bool on) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_always_on_top", label);
    if (!window) return Error{window.error()};
    (*window)->always_on_top = on;
    m_log.push_back(entry("set_always_on_top", label, on_off(on)));
    return {};
}

Result<void> FakeWindowManager::request_attention(std::string_view label,
                                                  std::optional<platform::Attention> kind) {
    std::lock_guard lock(m_mutex);
    auto window = find("request_attention", label);
    if (!window) return Error{window.error()};
    (*window)->attention = kind;
    std::string detail = "none";
    if (kind) detail = *kind == platform::Attention::Critical ? "critical" : "informational";
    m_log.push_back(entry("request_attention", label, detail));
    return {};
}

Result<void> FakeWindowManager::set_click_through(std::string_view label, bool on) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_click_through", label);
    if (!window) return Error{window.error()};
    (*window)->click_through = on;
    m_log.push_back(entry("set_click_through", label, on_off(on)));
    return {};
}

Result<bool> FakeWindowManager::is_click_through(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("is_click_through", label);
    if (!window) return Error{window.error()};
    return (*window)->click_through;
}

Result<void> FakeWindowManager::set_capture_excluded(std::string_view label, bool on) {
    std::lock_guard lock(m_mutex);
    auto window = find("set_capture_excluded", label);
    if (!window) return Error{window.error()};
    (*window)->capture_excluded = on;
    m_log.push_back(entry("set_capture_excluded", label, on_off(on)));
    return {};
}

Result<platform::NativeWindowHandle> FakeWindowManager::native_handle(
    std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("native_handle", label);
    if (!window) return Error{window.error()};
    return (*window)->handle;
}

Result<void> FakeWindowManager::eval(std::string_view label, std::string_view script) {
    std::lock_guard lock(m_mutex);
    auto window = find("eval", label);
    if (!window) return Error{window.error()};
    (*window)->evaluated_scripts.emplace_back(script);
    m_log.push_back(entry("eval", label, script));
    return {};
}

Result<void> FakeWindowManager::navigate(std::string_view label, std::string_view url) {
    std::lock_guard lock(m_mutex);
    auto window = find("navigate", label);
    if (!window) return Error{window.error()};
    (*window)->navigations.emplace_back(url);
    (*window)->current_url = std::string(url);
    m_log.push_back(entry("navigate", label, url));
    return {};
}

Result<std::string> FakeWindowManager::current_url(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto window = find("current_url", label);
    if (!window) return Error{window.error()};
    return (*window)->current_url;
}

Result<void> FakeWindowManager::start_dragging(std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto window = find("start_dragging", label);
    if (!window) return Error{window.error()};
    ++(*window)->drag_count;
    m_log.push_back(entry("start_dragging", label));
    return {};
}

std::optional<FakeWindow> FakeWindowManager::window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeWindowManager::labels() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& [label, window] : m_windows) result.push_back(label);
    return result;
}

std::vector<std::string> FakeWindowManager::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

void FakeWindowManager::clear_log() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void FakeWindowManager::set_create_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_create_delay = delay;
}

void FakeWindowManager::set_default_scale_factor(double scale) {
    std::lock_guard lock(m_mutex);
    m_default_scale = scale;
}

void FakeWindowManager::set_default_inner_size(platform::LogicalSize size) {
    std::lock_guard lock(m_mutex);
    m_default_inner_size = size;
}

void FakeWindowManager::set_decoration_size(platform::PhysicalSize extra) {
    std::lock_guard lock(m_mutex);
    m_decoration_size = extra;
}

void FakeWindowManager::set_primary_monitor(std::optional<platform::Monitor> monitor) {
    std::lock_guard lock(m_mutex);
    m_primary_monitor = std::move(monitor);
}

bool FakeWindowManager::set_scale_factor(std::string_view label, double scale) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return false;
    it->second.scale_factor = scale;
    return true;
}

bool FakeWindowManager::set_current_monitor(std::string_view label,
                                            std::optional<platform::Monitor> monitor) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return false;
    it->second.monitor = std::move(monitor);
    return true;
}

bool FakeWindowManager::set_current_url(std::string_view label, std::string url) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return false;
    it->second.current_url = std::move(url);
    return true;
}

bool FakeWindowManager::end_document(std::string_view label, platform::DocumentEnd why) {
    std::function<void(platform::DocumentEnd)> callback;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(label);
        if (it == m_windows.end() || !it->second.attributes.document_ended) return false;
        m_log.push_back(
            entry("end_document", label,
                  why == platform::DocumentEnd::Replaced ? "replaced" : "process gone"));
        callback = it->second.attributes.document_ended;
    }
    // The callback may call back into this manager, as the application's do.
    callback(why);
    return true;
}

bool FakeWindowManager::set_focused(std::string_view label, bool focused) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return false;
    if (focused) {
        for (auto& [name, other] : m_windows) other.focused = false;
    }
    it->second.focused = focused;
    return true;
}

void FakeWindowManager::fail_next(std::string operation, std::string error) {
    std::lock_guard lock(m_mutex);
    m_failures.insert_or_assign(std::move(operation), Failure{std::move(error), true});
}

void FakeWindowManager::fail_always(std::string operation, std::string error) {
    std::lock_guard lock(m_mutex);
    m_failures.insert_or_assign(std::move(operation), Failure{std::move(error), false});
}

void FakeWindowManager::clear_failures() {
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

}  // namespace murmelo::fakes
