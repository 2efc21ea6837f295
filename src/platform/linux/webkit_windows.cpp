#include "platform/linux/webkit_windows.h"

#include <cstdio>
#include <utility>

#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/webkit_window_operations.h"

namespace murmelo::platform {
namespace {

constexpr std::string_view off_ui_thread = "window calls belong on the UI thread";

Error refused() { return Error{std::string(off_ui_thread)}; }

}  // namespace

LinuxWindowManager::LinuxWindowManager(PageLookup pages, WebViewOptions options)
    : m_ui_thread(std::this_thread::get_id()),
      m_operations(std::make_shared<webkit::WindowOperations>(
          std::move(pages), options, page_bridge::UiThread{m_ui_thread, post_idle})) {}

LinuxWindowManager::~LinuxWindowManager() = default;

bool LinuxWindowManager::on_ui_thread(std::string_view operation) const {
    if (std::this_thread::get_id() == m_ui_thread) return true;
    std::fprintf(stderr, "murmelo: window call `%.*s` from another thread refused\n",
                 static_cast<int>(operation.size()), operation.data());
    return false;
}

bool LinuxWindowManager::sandboxed() const { return m_operations->sandboxed(); }

void LinuxWindowManager::set_page_call_handler(PageCallHandler handler) {
    if (on_ui_thread("set_page_call_handler"))
        m_operations->set_page_call_handler(std::move(handler));
}

Result<void> LinuxWindowManager::create(const WindowAttributes& attributes) {
    if (!on_ui_thread("create")) return refused();
    return m_operations->create(attributes);
}

bool LinuxWindowManager::exists(std::string_view label) const {
    if (!on_ui_thread("exists")) return false;
    return m_operations->exists(label);
}

Result<void> LinuxWindowManager::destroy(std::string_view label) {
    if (!on_ui_thread("destroy")) return refused();
    return m_operations->destroy(label);
}

Result<void> LinuxWindowManager::show(std::string_view label) {
    if (!on_ui_thread("show")) return refused();
    return m_operations->show(label);
}

Result<void> LinuxWindowManager::hide(std::string_view label) {
    if (!on_ui_thread("hide")) return refused();
    return m_operations->hide(label);
}

Result<void> LinuxWindowManager::minimize(std::string_view label) {
    if (!on_ui_thread("minimize")) return refused();
    return m_operations->minimize(label);
}

Result<void> LinuxWindowManager::unminimize(std::string_view label) {
    if (!on_ui_thread("unminimize")) return refused();
    return m_operations->unminimize(label);
}

Result<void> LinuxWindowManager::focus(std::string_view label) {
    if (!on_ui_thread("focus")) return refused();
    return m_operations->focus(label);
}

Result<bool> LinuxWindowManager::is_visible(std::string_view label) const {
    if (!on_ui_thread("is_visible")) return refused();
    return m_operations->is_visible(label);
}

Result<bool> LinuxWindowManager::is_focused(std::string_view label) const {
    if (!on_ui_thread("is_focused")) return refused();
    return m_operations->is_focused(label);
}

Result<void> LinuxWindowManager::set_inner_size(std::string_view label, LogicalSize size) {
    if (!on_ui_thread("set_inner_size")) return refused();
    return m_operations->set_inner_size(label, size);
}

Result<void> LinuxWindowManager::set_inner_size_physical(std::string_view label,
                                                         PhysicalSize size) {
    if (!on_ui_thread("set_inner_size_physical")) return refused();
    return m_operations->set_inner_size_physical(label, size);
}

Result<void> LinuxWindowManager::set_position(std::string_view label, LogicalPosition position) {
    if (!on_ui_thread("set_position")) return refused();
    return m_operations->set_position(label, position);
}

Result<void> LinuxWindowManager::set_position_physical(std::string_view label,
                                                       PhysicalPosition position) {
    if (!on_ui_thread("set_position_physical")) return refused();
    return m_operations->set_position_physical(label, position);
}

Result<PhysicalPosition> LinuxWindowManager::outer_position(std::string_view label) const {
    if (!on_ui_thread("outer_position")) return refused();
    return m_operations->outer_position(label);
}

Result<PhysicalSize> LinuxWindowManager::outer_size(std::string_view label) const {
    if (!on_ui_thread("outer_size")) return refused();
    return m_operations->outer_size(label);
}

Result<PhysicalSize> LinuxWindowManager::inner_size(std::string_view label) const {
    if (!on_ui_thread("inner_size")) return refused();
    return m_operations->inner_size(label);
}

Result<double> LinuxWindowManager::scale_factor(std::string_view label) const {
    if (!on_ui_thread("scale_factor")) return refused();
    return m_operations->scale_factor(label);
}

Result<std::optional<Monitor>> LinuxWindowManager::current_monitor(std::string_view label) const {
    if (!on_ui_thread("current_monitor")) return refused();
    return m_operations->current_monitor(label);
}

Result<std::optional<Monitor>> LinuxWindowManager::primary_monitor() const {
    if (!on_ui_thread("primary_monitor")) return refused();
    return m_operations->primary_monitor();
}

Result<void> LinuxWindowManager::set_always_on_top(std::string_view label, bool on) {
    if (!on_ui_thread("set_always_on_top")) return refused();
    return m_operations->set_always_on_top(label, on);
}

Result<void> LinuxWindowManager::request_attention(std::string_view label,
                                                   std::optional<Attention> kind) {
    if (!on_ui_thread("request_attention")) return refused();
    return m_operations->request_attention(label, kind);
}

Result<void> LinuxWindowManager::set_click_through(std::string_view label, bool on) {
    if (!on_ui_thread("set_click_through")) return refused();
    return m_operations->set_click_through(label, on);
}

Result<bool> LinuxWindowManager::is_click_through(std::string_view label) const {
    if (!on_ui_thread("is_click_through")) return refused();
    return m_operations->is_click_through(label);
}

Result<void> LinuxWindowManager::set_capture_excluded(std::string_view label, bool on) {
    if (!on_ui_thread("set_capture_excluded")) return refused();
    return m_operations->set_capture_excluded(label, on);
}

Result<NativeWindowHandle> LinuxWindowManager::native_handle(std::string_view label) const {
    if (!on_ui_thread("native_handle")) return refused();
    return m_operations->native_handle(label);
}

Result<void> LinuxWindowManager::eval(std::string_view label, std::string_view script) {
    if (!on_ui_thread("eval")) return refused();
    return m_operations->eval(label, script);
}

Result<void> LinuxWindowManager::navigate(std::string_view label, std::string_view url) {
    if (!on_ui_thread("navigate")) return refused();
    return m_operations->navigate(label, url);
}

Result<std::string> LinuxWindowManager::current_url(std::string_view label) const {
    if (!on_ui_thread("current_url")) return refused();
    return m_operations->current_url(label);
}

Result<void> LinuxWindowManager::start_dragging(std::string_view label) {
    if (!on_ui_thread("start_dragging")) return refused();
    return m_operations->start_dragging(label);
}

}  // namespace murmelo::platform
