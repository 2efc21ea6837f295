#include "app/program_log.h"

#include <fstream>
#include <system_error>

#include "core/file_io.h"

namespace murmelo::app {

void append_log_line(const std::filesystem::path& file, std::uint64_t unix_seconds, std::string_view message) {
    (void)file_io::create_directories(file.parent_path());
    std::ofstream log(file, std::ios::binary | std::ios::app);
    if (log)
        log << unix_seconds << ' ' << message << '\n';
}

void ProgramLog::write(std::string_view message) {
    if (!m_folder)
        return;
    std::lock_guard lock(m_mutex);
    const auto path = *m_folder / program_log_file;
    std::error_code error;
    if (std::filesystem::file_size(path, error) >= program_log_limit && !error) {
        auto old = path;
        old += ".old";
        std::filesystem::rename(path, old, error);
    }
    append_log_line(path, unix_seconds(m_wall.now()), message);
}

}  // namespace murmelo::app
