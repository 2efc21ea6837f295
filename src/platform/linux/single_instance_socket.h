#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/linux/paths_linux.h"
#include "platform/single_instance.h"

namespace murmelo::platform {

// One process per user through a Unix socket in $XDG_RUNTIME_DIR (or a private folder under
// /tmp named with the uid). A lock file beside the socket decides who is primary, so two
// launches racing over a stale socket cannot both become primary. The primary accepts
// connections on the GLib main context; a secondary connects, sends its arguments and leaves.
class SocketSingleInstance final : public SingleInstance {
public:
    // Largest message a second launch may send (a length prefix, then NUL-terminated arguments).
    static constexpr std::size_t max_message_bytes = 64 * 1024;

    // `env` is read once, here.
    explicit SocketSingleInstance(std::string_view app_id = default_app_id,
                                  const EnvReader& env = read_process_env);
    ~SocketSingleInstance() override;
    SocketSingleInstance(const SocketSingleInstance&) = delete;
    SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

    // Call once, on the UI thread; the GLib default main context then delivers second launches.
    Result<InstanceRole> acquire(
        const std::vector<std::string>& arguments,
        std::function<void(std::vector<std::string>)> on_second_launch) override;

    // Where the socket lives (or would live): the runtime folder joined with "<app id>.socket".
    const std::filesystem::path& socket_path() const;

private:
    struct Primary;

    std::string m_app_id;
    std::optional<std::filesystem::path> m_runtime_dir;  // nullopt: the /tmp fallback
    std::filesystem::path m_directory;
    std::filesystem::path m_socket_path;
    bool m_acquired = false;
    std::unique_ptr<Primary> m_primary;
};

}  // namespace murmelo::platform
