#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/browser_locations.h"
#include "platform/linux/paths_linux.h"
#include "platform/opener.h"

namespace murmelo::platform {

// GIO's default handlers and g_spawn. Started programs are reaped by GLib (they are detached
// through an intermediate child), so no zombie is left whether or not a main loop runs.
class LinuxOpener final : public Opener {
public:
    explicit LinuxOpener(EnvironmentLookup environment = read_process_env);

    Result<void> open_with_default_handler(std::string_view url) override;
    Result<void> start_process(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) override;
    bool is_regular_file(const std::filesystem::path& path) const override;
    std::vector<std::filesystem::path> chrome_candidates() const override;

private:
    EnvironmentLookup m_environment;
};

}  // namespace murmelo::platform
