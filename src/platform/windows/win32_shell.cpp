#include "platform/windows/win32_shell.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/windows/opener_windows.h"

namespace murmelo::platform {
namespace {

constexpr wchar_t window_class_name[] = L"MurmeloShell";
// The timers changed; the loop is to end.
constexpr UINT timers_message = WM_APP + 2;
constexpr UINT quit_message = WM_APP + 3;
constexpr UINT_PTR timer_id = 1;

}  // namespace

Result<std::unique_ptr<Win32Shell>> Win32Shell::create(std::filesystem::path executable,
                                                       std::vector<std::string> arguments) {
    auto shell = std::make_unique<Win32Shell>(Token{}, std::move(executable), std::move(arguments));
    if (!shell->m_window.handle() || !shell->m_queue.ready())
        return make_error("could not create the shell's message window");
    return shell;
}

Win32Shell::Win32Shell(Token, std::filesystem::path executable, std::vector<std::string> arguments)
    : m_ui_thread(GetCurrentThreadId()),
      m_executable(std::move(executable)),
      m_arguments(std::move(arguments)),
      m_window(window_class_name, win32::WindowKind::MessageOnly,
               [this](UINT message, WPARAM, LPARAM) { return handle(message); }),
      m_post(m_queue.poster()) {}

Win32Shell::~Win32Shell() = default;

std::optional<LRESULT> Win32Shell::handle(UINT message) {
    switch (message) {
        case timers_message:
            schedule_timer();
            return 0;
        case WM_TIMER:
            run_due_timers();
            return 0;
        case quit_message: {
            std::unique_lock lock(m_mutex);
            const int code = m_exit_code.value_or(0);
            lock.unlock();
            PostQuitMessage(code);
            return 0;
        }
        default:
            return std::nullopt;
    }
}

void Win32Shell::run_due_timers() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            due.push_back(std::move(m_timers.begin()->second));
            m_timers.erase(m_timers.begin());
        }
    }
    for (auto& item : due) item();
    schedule_timer();
}

// SetTimer works only on the window's own thread, so other threads ask the UI thread to do it.
void Win32Shell::schedule_timer() {
    std::unique_lock lock(m_mutex);
    if (m_timers.empty()) {
        lock.unlock();
        KillTimer(m_window.handle(), timer_id);
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        m_timers.begin()->first - std::chrono::steady_clock::now());
    lock.unlock();
    const auto delay = static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, wait.count()));
    SetTimer(m_window.handle(), timer_id, delay, nullptr);
}

int Win32Shell::run() {
    // An exit() before run() has queued its quit message already, so this loop ends at once.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    run_exit_hooks();

    std::unique_lock lock(m_mutex);
    const int code = m_exit_code.value_or(0);
    const bool restart = m_restart;
    lock.unlock();
    if (restart) {
        if (auto started = start_program(m_executable, restart_arguments()); !started)
            std::fprintf(stderr, "murmelo: restart failed, exiting instead: %s\n",
                         started.error().c_str());
    }
    return code;
}

void Win32Shell::add_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_exit_hooks.push_back(std::move(hook));
}

void Win32Shell::run_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(m_mutex);
        hooks.swap(m_exit_hooks);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

std::vector<std::string> Win32Shell::restart_arguments() const {
    if (m_arguments.empty()) return {};
    return {m_arguments.begin() + 1, m_arguments.end()};
}

void Win32Shell::post_to_ui(std::function<void()> work) { m_post(std::move(work)); }

void Win32Shell::post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_timers.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    PostMessageW(m_window.handle(), timers_message, 0, 0);
}

bool Win32Shell::on_ui_thread() const { return GetCurrentThreadId() == m_ui_thread; }

void Win32Shell::exit(int code) {
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) return;
        m_exit_code = code;
    }
    // PostQuitMessage belongs to the loop's own thread.
    PostMessageW(m_window.handle(), quit_message, 0, 0);
}

void Win32Shell::restart() {
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) return;
        m_restart = true;
    }
    exit(0);
}

void Win32Shell::beep() { MessageBeep(MB_OK); }

std::optional<std::string> Win32Shell::environment_variable(std::string_view name) const {
    return win32::environment(name);
}

}  // namespace murmelo::platform
