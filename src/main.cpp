#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/access.h"
#include "app/app_context.h"
#include "app/input.h"
#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/resources.h"
#include "app/settings.h"
#include "app/setup.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/url.h"
#include "core/worker_pool.h"
#include "murmelo/build_config.h"
#include "platform/native.h"

namespace murmelo {
namespace {

constexpr const char* app_id = "app.murmelo.helper";
constexpr const char* product_name = "Talvora";

// What the command line may ask for besides links to open.
enum class Request { Run, Help, Version, Unknown };

struct CommandLine {
    Request request = Request::Run;
    std::string unknown_option;
};

// Options are answered before anything else starts (no display, no single-instance check).
// Everything that is not an option is a link handed over by the desktop.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") return {Request::Help, {}};
        if (argument == "--version") return {Request::Version, {}};
        if (argument.starts_with('-')) return {Request::Unknown, argument};
    }
    return {};
}

void print_help() {
    std::printf(
        "Usage: murmelo_helper [LINK...]\n"
        "The desktop companion of the %s chat service: its chat page in a window of its own,\n"
        "with remote control by consent, screen sharing, notifications and a tray icon.\n"
        "\n"
        "  LINK        a murmelo: link to hand to the program (the desktop passes these)\n"
        "  --help      show this help and exit\n"
        "  --version   show the version and exit\n"
        "\n"
        "Environment:\n"
        "  MURMELO_URL  the chat service's address (built in: %s)\n"
        "\n"
        "Settings live in $XDG_CONFIG_HOME/%s, logs in $XDG_DATA_HOME/%s/logs.\n",
        product_name, build_config::production_url, app_id, app_id);
}

// Own pages are trusted by their address, which only the backend knows.
app::AccessRules access_rules(const platform::WindowManager& windows) {
    auto production = url::Url::parse(build_config::production_url);
    return {std::string(windows.own_page_base_url()),
            production ? production->origin().serialize() : std::string(),
            build_config::preview_origin, build_config::dev_origin};
}

// The environment value only when it is valid Unicode; anything else counts as unset.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !text::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

// The release manifest's address and the signing key are the build's. Builds configured for
// testing also read them from the environment, so tests can point the updater at a local server
// and a test key; release builds ignore those variables.
platform::UpdaterConfig updater_config() {
    platform::UpdaterConfig config{build_config::updater_endpoint,
                                   build_config::updater_pubkey,
                                   build_config::updater_platform,
                                   false,
                                   {}};
    if (build_config::updater_test_settings) {
        if (auto endpoint = environment_text("MURMELO_UPDATER_ENDPOINT"))
            config.endpoint = *endpoint;
        if (auto key = environment_text("MURMELO_UPDATER_PUBKEY"))
            config.public_key = *key;
        config.allow_loopback_http = true;
    }
    return config;
}

// How long the end of the program waits for tasks still running after the loop has closed.
constexpr std::chrono::milliseconds quit_grace{300};

int run(std::vector<std::string> arguments) {
    const CommandLine command_line = parse_command_line(arguments);
    switch (command_line.request) {
        case Request::Help:
            print_help();
            return 0;
        case Request::Version:
            std::printf("murmelo_helper %s\n", build_config::version);
            return 0;
        case Request::Unknown:
            std::fprintf(stderr, "murmelo_helper: unknown option %s (see murmelo_helper --help)\n",
                         command_line.unknown_option.c_str());
            return 2;
        case Request::Run:
            break;
    }

    // Start-up problems go to the program log as well as to stderr, which a desktop launch
    // throws away.
    SystemWallClock wall;
    app::ProgramLog log(platform::create_app_paths(app_id)->log_dir(), wall);
    auto fail = [&log](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        log.write(message);
        return 1;
    };
    auto warn = [&log](std::string_view message) {
        std::fprintf(stderr, "murmelo_helper: %.*s\n", static_cast<int>(message.size()),
                     message.data());
        log.write(message);
    };

    auto base = app::service_base_url(environment_text("MURMELO_URL"), build_config::production_url);
    if (!base)
        return fail(base.error());

    // Only one process per user, decided first: a second launch hands its links over and ends,
    // display or not.
    std::vector<std::string> passed(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    app::App* running = nullptr;
    auto single_instance = platform::create_single_instance(app_id);
    auto role = single_instance->acquire(passed, [&running](std::vector<std::string> later) {
        if (running)
            app::handle_second_launch(*running, later);
    });
    if (role && *role == platform::InstanceRole::Secondary)
        return 0;

    platform::NativeOptions options{arguments,
                                    app_id,
                                    product_name,
                                    [](std::string_view name) { return resources::own_page(name); },
                                    resources::icon_png(),
                                    updater_config(),
                                    build_config::package_name,
                                    warn};
    auto native = platform::create_native_platform(std::move(options));
    if (!native)
        return fail("error while running Talvora: " + native.error());
    platform::Platform& services = (*native)->services();

    SystemMonotonicClock monotonic;
    auto input = std::make_shared<app::InputQueue>();
    auto input_thread = app::InputThread::start(
        input, [&native = **native] { return native.create_input_injector(); },
        [&log](std::string_view message) { log.write(message); });
    if (!input_thread)
        return fail(input_thread.error());
    app::AppState state(input, *base);
    app::SettingsStore settings(services.paths.settings_dir());
    WorkerPool tasks(2, "tasks");
    WorkerPool blocking(2, "blocking");
    WorkerPool settings_thread(1, "settings");
    app::App app{state, services, monotonic, wall, settings, tasks, blocking, settings_thread, log};
    running = &app;

    app::install_stop_shortcut_handler(app);
    app::CommandRouter router(app, app::build_command_table(),
                             access_rules(services.windows));
    services.windows.set_page_call_handler(app::page_call_handler(app, router));

    app::SetupConfig config{std::string(resources::bridge_script()), build_config::google_sign_in_host,
                            (*native)->icon_path().string(), true};
    auto setup = app::run_setup(app, config);
    if (!setup)
        return fail("error while running Talvora: " + setup.error());
    // Links on our own command line (the desktop opened a murmelo: link) count like a second launch's.
    if (!passed.empty())
        app::handle_second_launch(app, passed);

    int code = (*native)->run();
    running = nullptr;
    // The input thread lets go of whatever the peer still holds before anything else ends.
    input_thread->reset();
    // A task may still wait for a dialog, a download or a window call that the closed loop will
    // never answer, and the update thread is never waited for. Past a moment, end without
    // destroying what they use (every settings write is a rename, so none is left half-done).
    // The settings thread goes last: settings writes queued until then are made, unless the
    // secret store holds it past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + quit_grace;
    const bool tasks_done = tasks.finish_by(deadline);
    const bool blocking_done = blocking.finish_by(deadline);
    const bool settings_done = settings_thread.finish_by(deadline);
    if (!tasks_done || !blocking_done || !settings_done || state.update_check_running.load()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace
}  // namespace murmelo

int main(int argc, char** argv) { return murmelo::run(murmelo::platform::program_arguments(argc, argv)); }
