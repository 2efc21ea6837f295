#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "core/minisign.h"
#include "core/result.h"
#include "murmelo/build_config.h"
#include "platform/updater.h"

namespace murmelo::app {

inline constexpr std::string_view running_version = build_config::version;
inline constexpr std::string_view update_log_file = "updater.log";
inline constexpr std::string_view up_to_date_error = "Talvora is up to date.";
inline constexpr std::string_view update_done_statement =
    "window.__mlUpdate && window.__mlUpdate({ done: true })";

inline constexpr std::uint64_t max_manifest_bytes = 1024 * 1024;
inline constexpr std::uint64_t max_package_bytes = 512ull * 1024 * 1024;

// One release as the manifest offers it for this platform.
struct Release {
    std::string version;
    std::string url;        // absolute, resolved against the manifest's address
    std::string signature;  // the text of a minisign signature file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// Reads the release manifest: version, optional notes and pub_date, and url/signature either in
// platforms[platform_key] or at the top level.
Result<Release> parse_manifest(std::string_view text, std::string_view manifest_url,
                               std::string_view platform_key);

// Addresses the updater may fetch: https, or http to a loopback host when the build allows it.
Result<void> check_update_address(std::string_view address, bool allow_loopback_http);

// The whole-number download percentage, reported only when it changes; nothing is reported
// while the total size is unknown.
class DownloadProgress {
public:
    std::optional<std::uint64_t> add(std::uint64_t chunk_length,
                                     std::optional<std::uint64_t> total);

private:
    static constexpr std::uint64_t nothing = UINT64_MAX;
    std::uint64_t m_downloaded = 0;
    std::uint64_t m_last = nothing;
};

std::string update_progress_statement(std::uint64_t percentage);
std::string update_ready_text(std::string_view version);

// Fetches the manifest, compares versions, downloads and verifies packages.
class Updater {
public:
    using ChunkObserver =
        std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

    static Result<Updater> create(const platform::UpdaterConfig& config,
                                  platform::HttpClient& http);

    // A release newer than `current`, or nullopt when there is none.
    Result<std::optional<Release>> check(std::string_view current);
    // The package bytes, returned only when the signature verifies.
    Result<std::string> download(const Release& release, const ChunkObserver& observer = {});

private:
    Updater(platform::UpdaterConfig config, minisign::PublicKey key, platform::HttpClient& http)
        : m_config(std::move(config)), m_key(key), m_http(&http) {}

    platform::UpdaterConfig m_config;
    minisign::PublicKey m_key;
    platform::HttpClient* m_http;
};

// Appends a line to updater.log in the log folder (append_log_line); failures are ignored.
void append_update_log(App& app, std::string_view message);

// The start-up flow: check, download, keep pending, then ask (unless a control session runs).
// Blocks the calling thread on the network, so not the UI thread; the question is posted to the
// UI thread and its answer is not waited for.
void run_update_check(App& app);
// Runs the start-up flow once on a thread of its own; nothing waits for it. Fails only when
// the thread cannot be created.
Result<void> start_update_check(App& app);

// Installs the pending update, if any. True when it was installed (and, with restart, the
// restart has been asked for); false when nothing was pending or the install failed.
bool install_pending(App& app, bool restart);

CommandTable update_commands();

}  // namespace murmelo::app
