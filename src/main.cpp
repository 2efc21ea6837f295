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

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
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
    platform::UpdaterConfig config{build_config::updater_endpoint, build_config::updater_pubkey,
                                   build_config::updater_platform, false};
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

    platform::NativeOptions options{arguments, app_id, product_name,
                                    [](std::string_view name) { return resources::own_page(name); },
                                    resources::icon_png(), updater_config()};
    auto native = platform::create_native_platform(std::move(options));
    if (!native)
        return fail("error while running Talvora: " + native.error());
    platform::Platform& services = (*native)->services();

    SystemMonotonicClock monotonic;
    SystemWallClock wall;
    app::ProgramLog log(services.paths.log_dir(), wall);
    auto input = std::make_shared<app::InputQueue>();
    auto input_thread = app::InputThread::start(input, (*native)->create_input_injector(),
                                                [&log](std::string_view message) { log.write(message); });
    if (!input_thread)
        return fail(input_thread.error());
    app::AppState state(input, *base);
    app::SettingsStore settings(services.paths.settings_dir());
    WorkerPool tasks(2, "tasks");
    WorkerPool blocking(2, "blocking");
    app::App app{state, services, monotonic, wall, settings, tasks, blocking, log};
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
    const auto deadline = std::chrono::steady_clock::now() + quit_grace;
    const bool tasks_done = tasks.finish_by(deadline);
    const bool blocking_done = blocking.finish_by(deadline);
    if (!tasks_done || !blocking_done || state.update_check_running.load()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace
}  // namespace murmelo

int main(int argc, char** argv) { return murmelo::run(std::vector<std::string>(argv, argv + argc)); }
