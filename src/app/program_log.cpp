#include "app/program_log.h"

#include <fstream>
#include <system_error>

#include "core/file_io.h"

namespace murmelo::app {

void ProgramLog::write(std::string_view message) {
    if (!m_folder)
        return;
    std::lock_guard lock(m_mutex);
    (void)file_io::create_directories(*m_folder);
    const auto path = *m_folder / program_log_file;
    std::error_code error;
    if (std::filesystem::file_size(path, error) >= program_log_limit && !error) {
        auto old = path;
        old += ".old";
        std::filesystem::rename(path, old, error);
    }
    std::ofstream log(path, std::ios::binary | std::ios::app);
    if (!log)
        return;
    log << unix_seconds(m_wall.now()) << ' ' << message << '\n';
}

}  // namespace murmelo::app
