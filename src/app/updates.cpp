#include "app/updates.h"

#include <memory>
#include <system_error>
#include <thread>

#include "app/access.h"
#include "app/program_log.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/semver.h"
#include "core/url.h"

namespace murmelo::app {
namespace {

constexpr std::chrono::seconds manifest_timeout{30};
constexpr std::chrono::seconds package_timeout{15 * 60};
constexpr std::string_view minisign_file_start = "untrusted comment:";

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// The manifest may carry the signature file's text itself or, as is usual, its Base64 form.
Result<std::string> signature_text(const std::string& field) {
    if (field.starts_with(minisign_file_start)) return field;
    auto decoded = crypto::base64_decode(field);
    if (!decoded || !decoded->starts_with(minisign_file_start))
        return Error{"the release manifest's signature is not a minisign signature"};
    return std::move(*decoded);
}

void post_to_page(App& app, const std::string& label, std::string script) {
    app.platform.shell.post_to_ui([&app, label, script = std::move(script)] {
        if (app.platform.windows.exists(label)) (void)app.platform.windows.eval(label, script);
    });
}

// Shows the question on the UI thread; nothing waits for the answer. "Restart now" installs on
// the blocking pool (the installer writes files); "Later" leaves the update for the quit.
void ask_to_restart(App& app, const std::string& version) {
    platform::MessageDialog dialog{"Update ready", update_ready_text(version), "Restart now",
                                   "Later"};
    app.platform.shell.post_to_ui([&app, dialog = std::move(dialog)] {
        app.platform.dialogs.show_message(dialog, [&app](bool accepted) {
            if (accepted && !app.blocking.post([&app] { (void)install_pending(app, true); }))
                app.log.write("the program is ending: the update installs at the quit instead");
        });
    });
}

}  // namespace

Result<void> check_update_address(std::string_view address, bool allow_loopback_http) {
    auto parsed = url::Url::parse(address);
    if (!parsed) return Error{"not a valid update address: " + std::string(address)};
    if (parsed->scheme() == "https") return {};
    if (parsed->scheme() == "http" && allow_loopback_http && is_loopback_host(parsed->hostname()))
        return {};
    return Error{"update addresses must use https: " + std::string(address)};
}

Result<Release> parse_manifest(std::string_view text, std::string_view manifest_url,
                               std::string_view platform_key) {
    auto document = json::parse_strict(text);
    if (!document) return Error{"the release manifest is not valid JSON: " + document.error()};
    if (!document->is_object()) return Error{"the release manifest is not a JSON object"};
    Release release;
    auto version = json::get_string(*document, "version");
    if (!version) return Error{"the release manifest has no version"};
    if (auto parsed = semver::Version::parse(*version); !parsed)
        return Error{"the release manifest's version is invalid: " + parsed.error()};
    release.version = *version;
    release.notes = json::get_string(*document, "notes");
    release.pub_date = json::get_string(*document, "pub_date");

    const nlohmann::json* entry = document.operator->();
    if (const auto* platforms = json::find_member(*document, "platforms");
        platforms && platforms->is_object()) {
        if (const auto* platform = json::find_member(*platforms, platform_key);
            platform && platform->is_object())
            entry = platform;
    }
    auto url = json::get_string(*entry, "url");
    auto signature = json::get_string(*entry, "signature");
    if (!url || !signature)
        return Error{"the release manifest has no package for " + std::string(platform_key)};
    auto resolved = url::Url::parse(*url, manifest_url);
    if (!resolved) return Error{"the release manifest's package address is invalid: " + *url};
    auto signature_file = signature_text(*signature);
    if (!signature_file) return Error{signature_file.error()};
    release.url = resolved->href();
    release.signature = std::move(*signature_file);
    return release;
}

std::optional<std::uint64_t> DownloadProgress::add(std::uint64_t chunk_length,
                                                   std::optional<std::uint64_t> total) {
    m_downloaded += chunk_length;
    const std::uint64_t percentage = total && *total != 0 ? m_downloaded * 100 / *total : nothing;
    if (percentage == m_last) return std::nullopt;
    m_last = percentage;
    if (percentage == nothing) return std::nullopt;
    return percentage;
}

std::string update_progress_statement(std::uint64_t percentage) {
    return "window.__mlUpdate && window.__mlUpdate({ progress: " + std::to_string(percentage) +
           " })";
}

std::string update_ready_text(std::string_view version) {
    return "Talvora " + std::string(version) + " is downloaded and ready (you have " +
           std::string(running_version) +
           ").\n\nRestart now to finish? If you choose Later, it installs when you close Talvora.";
}

Result<Updater> Updater::create(const platform::UpdaterConfig& config, platform::HttpClient& http) {
    if (!config.unavailable.empty()) return Error{config.unavailable};
    if (config.public_key.empty()) return Error{"no update public key is configured"};
    auto key = minisign::PublicKey::parse(config.public_key);
    if (!key) return Error{key.error()};
    if (auto address = check_update_address(config.endpoint, config.allow_loopback_http); !address)
        return Error{address.error()};
    return Updater(config, *key, http);
}

Result<std::optional<Release>> Updater::check(std::string_view current) {
    std::string body;
    auto fetched = m_http->get(
        {m_config.endpoint, max_manifest_bytes, manifest_timeout},
        [&body](std::string_view chunk, std::optional<std::uint64_t>) { body.append(chunk); });
    if (!fetched) return Error{fetched.error()};
    auto release = parse_manifest(body, m_config.endpoint, m_config.platform_key);
    if (!release) return Error{release.error()};
    auto running = semver::Version::parse(current);
    if (!running) return Error{running.error()};
    if (semver::compare(*semver::Version::parse(release->version), *running) <= 0)
        return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
}

Result<std::string> Updater::download(const Release& release, const ChunkObserver& observer) {
    if (auto address = check_update_address(release.url, m_config.allow_loopback_http); !address)
        return Error{address.error()};
    std::string package;
    auto fetched = m_http->get({release.url, max_package_bytes, package_timeout},
                               [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                                   package.append(chunk);
                                   if (observer) observer(chunk.size(), total);
                               });
    if (!fetched) return Error{fetched.error()};
    if (auto verified = minisign::verify(m_key, release.signature, package); !verified)
        return Error{verified.error()};
    return package;
}

void append_update_log(App& app, std::string_view message) {
    if (auto folder = app.platform.paths.log_dir())
        append_log_line(*folder / update_log_file, unix_seconds(app.wall.now()), message);
}

void run_update_check(App& app) {
    std::string version;
    if (auto pending = app.state.pending_update.lock(); pending->has_value())
        version = (*pending)->version;

    if (version.empty()) {
        auto updater = Updater::create(app.platform.updater_config, app.platform.http);
        if (!updater) return append_update_log(app, "updater unavailable: " + updater.error());
        auto release = updater->check(running_version);
        if (!release) return append_update_log(app, "check failed: " + release.error());
        if (!*release) return append_update_log(app, "up to date");
        version = (*release)->version;
        append_update_log(app, "update available: " + version + "; downloading");
        auto package = updater->download(**release);
        if (!package) return append_update_log(app, "download failed: " + package.error());
        append_update_log(app, "downloaded; ready to install");
        *app.state.pending_update.lock() = PendingUpdate{version, std::move(*package)};
    }

    if (app.state.control.lock()->active) return;
    ask_to_restart(app, version);
}

Result<void> start_update_check(App& app) {
    app.state.update_check_running.store(true);
    try {
        std::thread([&app] {
            run_update_check(app);
            app.state.update_check_running.store(false);
        }).detach();
    } catch (const std::system_error& error) {
        app.state.update_check_running.store(false);
        return Error{std::string("update-check thread: ") + error.what()};
    }
    return {};
}

bool install_pending(App& app, bool restart) {
    std::optional<PendingUpdate> update = app.state.pending_update.take();
    if (!update) return false;
    auto installed = app.platform.installer.install(update->package);
    update.reset();
    if (!installed) {
        append_update_log(app, "install failed: " + installed.error());
        return false;
    }
    append_update_log(app, "installed");
    if (restart) app.platform.shell.restart();
    return true;
}

CommandTable update_commands() {
    return {
        // Checking and downloading wait on the network: on the blocking pool, so the page's other
        // commands keep running meanwhile.
        command("update_now", RunsOn::Blocking, Access::service_page(Refusal::NotAllowed),
                [](App& app, const Caller& caller) -> CommandResult {
                    if (app.state.pending_update.lock()->has_value()) {
                        post_to_page(app, caller.window_label, std::string(update_done_statement));
                        (void)install_pending(app, true);
                        return CommandValue();
                    }
                    auto updater = Updater::create(app.platform.updater_config, app.platform.http);
                    if (!updater) return Error{updater.error()};
                    auto release = updater->check(running_version);
                    if (!release) return Error{release.error()};
                    if (!*release) return Error{std::string(up_to_date_error)};
                    const std::string version = (*release)->version;
                    append_update_log(app, "update " + version + " asked for; downloading");
                    DownloadProgress progress;
                    auto package = updater->download(
                        **release, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
                            if (auto percentage = progress.add(length, total))
                                post_to_page(app, caller.window_label,
                                             update_progress_statement(*percentage));
                        });
                    if (!package) return Error{package.error()};
                    post_to_page(app, caller.window_label, std::string(update_done_statement));
                    *app.state.pending_update.lock() = PendingUpdate{version, std::move(*package)};
                    (void)install_pending(app, true);
                    return CommandValue();
                }),
    };
}

}  // namespace murmelo::app
