#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/deep_link_queue.h"
#include "platform/deep_links.h"
#include "platform/linux/paths_linux.h"

namespace murmelo::platform {

// What the desktop entry says about the program.
struct DesktopEntry {
    std::string app_id{default_app_id};  // the entry is "<app id>.desktop"
    std::string name = "Talvora";
    std::filesystem::path icon_path;   // empty: no Icon key
    std::filesystem::path executable;  // empty: the running program (/proc/self/exe)
};

// The Exec value that starts `program` with one URL: the path quoted by the Desktop Entry
// rules (quotes, backticks, dollars and backslashes escaped, "%" doubled), then " %u".
std::string desktop_entry_exec(const std::filesystem::path& program);

// Registers URL schemes for the current user with a desktop entry in
// $XDG_DATA_HOME/applications and a default in $XDG_CONFIG_HOME/mimeapps.list (the XDG
// defaults under $HOME apply when unset). Links reach the program on its command line; the
// program hands them to deliver(), directly or from a second launch.
class DesktopFileDeepLinks final : public DeepLinks {
public:
    // `env` is read once, here.
    explicit DesktopFileDeepLinks(DesktopEntry entry = {}, const EnvReader& env = read_process_env);

    Result<void> register_scheme(const std::string& scheme) override;
    void set_handler(std::function<void(const std::vector<std::string>& urls)> handler) override;
    // On the UI thread. Links announced before a handler is set are kept and announced, in
    // order, when it is set.
    void deliver(const std::vector<std::string>& urls) override;

    // $XDG_DATA_HOME/applications/<app id>.desktop; nullopt when neither XDG_DATA_HOME nor HOME
    // is usable.
    std::optional<std::filesystem::path> desktop_file_path() const;
    std::optional<std::filesystem::path> mimeapps_list_path() const;

private:
    DesktopEntry m_entry;
    std::optional<std::filesystem::path> m_applications_dir;
    std::optional<std::filesystem::path> m_config_dir;
    std::set<std::string> m_schemes;
    DeepLinkQueue m_links;
};

}  // namespace murmelo::platform
