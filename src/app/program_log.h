#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/clock.h"

namespace murmelo::app {

inline constexpr std::string_view program_log_file = "murmelo_helper.log";
inline constexpr std::uintmax_t program_log_limit = std::uintmax_t{1} << 20;

// Appends "<unix seconds> <message>\n" to the file, making its folder first; failures are ignored
// (a log must never stop what it records). The program's logs all write their lines through it.
void append_log_line(const std::filesystem::path& file, std::uint64_t unix_seconds, std::string_view message);

// Faults that would otherwise pass without a trace on a user's machine: one line each,
// "<unix seconds> <message>". Once the file passes the limit it becomes ".old" (replacing the
// previous one) and a new file starts, so two files at most. Never given a secret. Any thread.
class ProgramLog {
public:
    ProgramLog(std::optional<std::filesystem::path> folder, const WallClock& wall)
        : m_folder(std::move(folder)), m_wall(wall) {}

    void write(std::string_view message);

private:
    std::mutex m_mutex;
    const std::optional<std::filesystem::path> m_folder;
    const WallClock& m_wall;
};

}  // namespace murmelo::app
