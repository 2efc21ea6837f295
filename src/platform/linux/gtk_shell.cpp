#include "platform/linux/gtk_shell.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/x11_error_trap.h"

namespace murmelo::platform {
namespace {

std::string running_executable() {
    // Resolved now: once an update has replaced the file, /proc/self/exe names the old inode.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : path.string();
}

// Descriptors we or a library opened without O_CLOEXEC would leak into the new image (a
// listening socket there would swallow the next instance's hand-over).
void close_descriptors_on_exec() {
    std::error_code error;
    std::vector<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto name = entry.path().filename().string();
        char* end = nullptr;
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (end && *end == '\0' && fd > 2) descriptors.push_back(static_cast<int>(fd));
    }
    for (int fd : descriptors) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

struct LinuxShell::Loop {
    ReleasedPtr<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(nullptr, FALSE)};
};

Result<std::unique_ptr<LinuxShell>> LinuxShell::create(std::vector<std::string> arguments) {
    // X11 is the backend whose window properties, input shapes and urgency hints we rely on.
    // Set once: GDK keeps a copy of each call's text.
    static std::once_flag backend_chosen;
    std::call_once(backend_chosen, [] { gdk_set_allowed_backends("x11"); });
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the X display"};
    keep_gdk_x_errors_trapped();
    return std::make_unique<LinuxShell>(Token{}, std::move(arguments), running_executable());
}

LinuxShell::LinuxShell(Token, std::vector<std::string> arguments, std::string executable)
    : m_ui_thread(std::this_thread::get_id()),
      m_arguments(std::move(arguments)),
      m_executable(std::move(executable)),
      m_loop(std::make_unique<Loop>()) {}

LinuxShell::~LinuxShell() = default;

int LinuxShell::run() {
    bool ended = false;
    {
        std::lock_guard lock(m_mutex);
        ended = m_exit_code.has_value();
    }
    // exit() queues the quit on the loop itself, so an early exit() still stops this run.
    if (!ended) g_main_loop_run(m_loop->loop.get());
    run_exit_hooks();

    std::lock_guard lock(m_mutex);
    if (m_restart) replace_process();
    return m_exit_code.value_or(0);
}

void LinuxShell::add_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_exit_hooks.push_back(std::move(hook));
}

void LinuxShell::run_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(m_mutex);
        hooks.swap(m_exit_hooks);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

void LinuxShell::replace_process() const {
    close_descriptors_on_exec();
    std::vector<char*> argv;
    std::vector<std::string> arguments = m_arguments;
    if (arguments.empty()) arguments.push_back(m_executable);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(m_executable.c_str(), argv.data());
    std::fprintf(stderr, "murmelo: restart failed, exiting instead\n");
}

void LinuxShell::post_to_ui(std::function<void()> work) { post_idle(std::move(work)); }

void LinuxShell::post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> work) {
    post_timeout(delay, std::move(work));
}

bool LinuxShell::on_ui_thread() const { return std::this_thread::get_id() == m_ui_thread; }

void LinuxShell::exit(int code) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_exit_code) m_exit_code = code;
    }
    std::shared_ptr<GMainLoop> loop(g_main_loop_ref(m_loop->loop.get()), g_main_loop_unref);
    post_idle([loop] { g_main_loop_quit(loop.get()); });
}

void LinuxShell::restart() {
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) return;
        m_restart = true;
    }
    exit(0);
}

void LinuxShell::beep() {
    // The X bell; a desktop that maps it to a sound theme plays that instead.
    post_idle([] {
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
    });
}

std::optional<std::string> LinuxShell::environment_variable(std::string_view name) const {
    const std::string key(name);
    if (key.find('\0') != std::string::npos) return std::nullopt;
    const char* value = g_getenv(key.c_str());
    if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
}

}  // namespace murmelo::platform
