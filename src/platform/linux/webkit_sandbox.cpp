#include "platform/linux/webkit_sandbox.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {
namespace {

using GMainContextPtr = ReleasedPtr<GMainContext, g_main_context_unref>;
using GSourcePtr = ReleasedPtr<GSource, g_source_unref>;

bool is_executable(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// bwrap's own complaint, trimmed to its last non-empty line so the verdict stays one line.
std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (const auto end = text.rfind('\n'); end != std::string_view::npos)
        text.remove_prefix(end + 1);
    constexpr std::size_t longest = 300;
    return std::string(text.substr(0, longest));
}

struct Trial {
    bool finished = false;
    bool timed_out = false;
    GBytesPtr errors;
    GErrorPtr failure;
};

// Runs the command with its standard error collected, on a private main context so that
// nothing else of the program runs meanwhile; past the limit the child is killed.
Result<std::string> run_trial(const char* const* argv, std::chrono::milliseconds time_limit) {
    GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    struct PopContext {
        GMainContext* context;
        ~PopContext() { g_main_context_pop_thread_default(context); }
    } pop{context.get()};

    GError* raw_error = nullptr;
    auto process = adopt_object(
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT |
                                                        G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_PIPE),
                          &raw_error));
    if (!process) {
        GErrorPtr error(raw_error);
        return Error{std::string("cannot start ") + argv[0] + ": " + error->message};
    }

    Trial trial;
    auto cancellable = adopt_object(g_cancellable_new());
    g_subprocess_communicate_async(
        process.get(), nullptr, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& done = *static_cast<Trial*>(data);
            GBytes* errors = nullptr;
            GError* error = nullptr;
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, &errors, &error);
            done.errors.reset(errors);
            done.failure.reset(error);
            done.finished = true;
        },
        &trial);
    GSourcePtr timer(g_timeout_source_new(static_cast<guint>(time_limit.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer data) {
            static_cast<Trial*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &trial, nullptr);
    g_source_attach(timer.get(), context.get());

    while (!trial.finished && !trial.timed_out) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer.get());
    if (!trial.finished) {
        g_subprocess_force_exit(process.get());
        g_cancellable_cancel(cancellable.get());
        // The cancelled read still reports back; the trial's state must outlive it.
        while (!trial.finished) g_main_context_iteration(context.get(), TRUE);
        (void)g_subprocess_wait(process.get(), nullptr, nullptr);
        return Error{std::string(argv[0]) + " did not finish within " +
                     std::to_string(time_limit.count()) + " ms"};
    }
    if (trial.failure)
        return Error{std::string("cannot run ") + argv[0] + ": " + trial.failure->message};

    std::string errors;
    if (trial.errors) {
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(trial.errors.get(), &size));
        errors.assign(bytes ? bytes : "", size);
    }
    if (g_subprocess_get_if_exited(process.get()) &&
        g_subprocess_get_exit_status(process.get()) == 0)
        return std::string();
    const std::string said = last_line(errors);
    if (!said.empty()) return Error{said};
    if (g_subprocess_get_if_signaled(process.get()))
        return Error{std::string(argv[0]) + " was killed by signal " +
                     std::to_string(g_subprocess_get_term_sig(process.get()))};
    return Error{std::string(argv[0]) + " failed with status " +
                 std::to_string(g_subprocess_get_exit_status(process.get()))};
}

}  // namespace

Result<void> probe_webkit_sandbox(const SandboxTools& tools, std::chrono::milliseconds time_limit) {
    if (!is_executable(tools.bwrap))
        return Error{tools.bwrap.string() + " is missing (install the bubblewrap package)"};
    if (!is_executable(tools.dbus_proxy))
        return Error{tools.dbus_proxy.string() +
                     " is missing (install the xdg-dbus-proxy package)"};
    // The namespaces WebKit asks for its web processes: a new pid, ipc, uts and network
    // namespace (and a user namespace where one is needed), with its own /proc.
    const std::string bwrap = tools.bwrap.string();
    const char* const argv[] = {
        bwrap.c_str(),   "--ro-bind",         "/",  "/",    "--dev", "/dev", "--proc", "/proc",
        "--unshare-all", "--die-with-parent", "--", "true", nullptr};
    auto trial = run_trial(argv, time_limit);
    if (!trial) return Error{"bubblewrap cannot set up its sandbox here: " + trial.error()};
    return {};
}

const Result<void>& webkit_sandbox_check() {
    static const Result<void> verdict = probe_webkit_sandbox(webkit_sandbox_tools);
    return verdict;
}

}  // namespace murmelo::platform
