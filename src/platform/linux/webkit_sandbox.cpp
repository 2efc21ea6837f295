#include "platform/linux/webkit_sandbox.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {
namespace {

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

}  // namespace

// The child runs from the start; its standard error waits in the pipe until the verdict is asked.
struct SandboxProbe::Trial {
    std::string program;
    GObjectPtr<GSubprocess> process;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds time_limit{};
};

namespace {
// Collects the started child's verdict on a private main context, so that nothing else of the
// program runs meanwhile; past the deadline the child is killed.
Result<std::string> finish_trial(SandboxProbe::Trial& started) {
    GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    struct PopContext {
        GMainContext* context;
        ~PopContext() { g_main_context_pop_thread_default(context); }
    } pop{context.get()};

    GSubprocess* const process = started.process.get();
    const char* const program = started.program.c_str();
    Trial trial;
    auto cancellable = adopt_object(g_cancellable_new());
    g_subprocess_communicate_async(
        process, nullptr, cancellable.get(),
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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        started.deadline - std::chrono::steady_clock::now());
    GSourcePtr timer(
        g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, left.count()))));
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
        g_subprocess_force_exit(process);
        g_cancellable_cancel(cancellable.get());
        // The cancelled read still reports back; the trial's state must outlive it.
        while (!trial.finished) g_main_context_iteration(context.get(), TRUE);
        (void)g_subprocess_wait(process, nullptr, nullptr);
        return Error{std::string(program) + " did not finish within " +
                     std::to_string(started.time_limit.count()) + " ms"};
    }
    if (trial.failure)
        return Error{std::string("cannot run ") + program + ": " + trial.failure->message};

    std::string errors;
    if (trial.errors) {
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(trial.errors.get(), &size));
        errors.assign(bytes ? bytes : "", size);
    }
    if (g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0)
        return std::string();
    const std::string said = last_line(errors);
    if (!said.empty()) return Error{said};
    if (g_subprocess_get_if_signaled(process))
        return Error{std::string(program) + " was killed by signal " +
                     std::to_string(g_subprocess_get_term_sig(process))};
    return Error{std::string(program) + " failed with status " +
                 std::to_string(g_subprocess_get_exit_status(process))};
}

}  // namespace

SandboxProbe::SandboxProbe(const SandboxTools& tools, std::chrono::milliseconds time_limit) {
    if (!is_executable(tools.bwrap)) {
        m_verdict = Error{tools.bwrap.string() + " is missing (install the bubblewrap package)"};
        return;
    }
    if (!is_executable(tools.dbus_proxy)) {
        m_verdict =
            Error{tools.dbus_proxy.string() + " is missing (install the xdg-dbus-proxy package)"};
        return;
    }
    // The namespaces WebKit asks for its web processes: a new pid, ipc, uts and network
    // namespace (and a user namespace where one is needed), with its own /proc.
    const std::string bwrap = tools.bwrap.string();
    const char* const argv[] = {
        bwrap.c_str(),   "--ro-bind",         "/",  "/",    "--dev", "/dev", "--proc", "/proc",
        "--unshare-all", "--die-with-parent", "--", "true", nullptr};
    GError* raw_error = nullptr;
    auto process = adopt_object(
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT |
                                                        G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_PIPE),
                          &raw_error));
    if (!process) {
        GErrorPtr error(raw_error);
        m_verdict = Error{"bubblewrap cannot set up its sandbox here: cannot start " + bwrap +
                          ": " + error->message};
        return;
    }
    m_trial = std::make_unique<Trial>(Trial{
        bwrap, std::move(process), std::chrono::steady_clock::now() + time_limit, time_limit});
}

SandboxProbe::~SandboxProbe() {
    // A verdict never asked for: the child is not left behind.
    if (m_trial) {
        g_subprocess_force_exit(m_trial->process.get());
        (void)g_subprocess_wait(m_trial->process.get(), nullptr, nullptr);
    }
}

const Result<void>& SandboxProbe::verdict() {
    if (m_trial) {
        auto trial = finish_trial(*m_trial);
        m_trial.reset();
        if (!trial)
            m_verdict = Error{"bubblewrap cannot set up its sandbox here: " + trial.error()};
    }
    return m_verdict;
}

Result<void> probe_webkit_sandbox(const SandboxTools& tools, std::chrono::milliseconds time_limit) {
    return SandboxProbe(tools, time_limit).verdict();
}

namespace {
SandboxProbe& machine_probe() {
    static SandboxProbe probe(webkit_sandbox_tools);
    return probe;
}

}  // namespace

void start_webkit_sandbox_check() { (void)machine_probe(); }

const Result<void>& webkit_sandbox_check() { return machine_probe().verdict(); }

}  // namespace murmelo::platform
