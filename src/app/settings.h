#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace murmelo::app {

struct Trusted {
    std::string id;
    std::string name;
    bool operator==(const Trusted&) const = default;
};

struct RemoteSession {
    std::string name;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
    bool operator==(const RemoteSession&) const = default;
};

namespace settings_file {
inline constexpr std::string_view trusted = "trusted.json";
inline constexpr std::string_view sessions = "remote-sessions.json";
inline constexpr std::string_view remote_password = "remote-pw";
inline constexpr std::string_view unattended = "unattended";
inline constexpr std::string_view close_to_tray = "close-to-tray";
inline constexpr std::string_view default_monitor = "default-monitor";
}  // namespace settings_file

// The settings directory and its small files. Nothing is cached: every call reads or writes the
// whole file, so the disk holds the only copy. Reads fall back to defaults; writes create the
// directory first and replace files atomically.
//
// Used from the settings thread only (App::settings_thread), the files' one owner: a change made
// with `update_trusted` or `update_sessions` (a read, an edit and a write) runs whole before the
// next one starts, so no two changes start from the same old list, and no lock is needed.
class SettingsStore {
public:
    explicit SettingsStore(std::optional<std::filesystem::path> directory) : m_directory(std::move(directory)) {}

    std::optional<std::filesystem::path> settings_path(std::string_view file_name) const;

    std::vector<Trusted> load_trusted() const;
    void save_trusted(const std::vector<Trusted>& list) const;
    void update_trusted(const std::function<void(std::vector<Trusted>&)>& change) const;
    std::vector<RemoteSession> load_sessions() const;
    void save_sessions(const std::vector<RemoteSession>& list) const;
    void update_sessions(const std::function<void(std::vector<RemoteSession>&)>& change) const;

    bool flag_is_set(std::string_view file_name) const;
    void set_flag(std::string_view file_name, bool on) const;

    std::uint64_t read_default_monitor() const;

    // Raw access for the files with their own rules (the password file, the monitor index).
    Result<std::string> read(std::string_view file_name) const;
    Result<void> write(std::string_view file_name, std::string_view bytes) const;
    void remove(std::string_view file_name) const;

private:
    std::optional<std::filesystem::path> m_directory;
};

// The file formats, exposed for the tests and for anything that must produce identical text.
std::optional<std::vector<Trusted>> parse_trusted(std::string_view text);
std::optional<std::vector<RemoteSession>> parse_sessions(std::string_view text);
std::string serialize_trusted(const std::vector<Trusted>& list);
std::string serialize_sessions(const std::vector<RemoteSession>& list);
std::uint64_t parse_monitor_index(std::string_view text);

}  // namespace murmelo::app
