#include "platform/linux/installer_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::platform {
namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool file_has_line(const std::filesystem::path& file, std::string_view wanted) {
    std::ifstream list(file);
    std::string line;
    while (std::getline(list, line))
        if (line == wanted) return true;
    return false;
}

}  // namespace

bool installed_by_package_manager(const std::filesystem::path& executable,
                                  std::string_view package) {
    if (executable.empty() || !executable.is_absolute() || package.empty()) return false;
    const auto file = executable.lexically_normal();
    const std::string list_name = std::string(package) + ".list";
    for (auto root = file.parent_path(); !root.empty(); root = root.parent_path()) {
        const auto list = root / "var" / "lib" / "dpkg" / "info" / list_name;
        std::error_code error;
        if (std::filesystem::is_regular_file(list, error) &&
            file_has_line(list, "/" + file.lexically_relative(root).string()))
            return true;
        if (root == root.root_path()) break;
    }
    return false;
}

ExecutableReplacer::ExecutableReplacer(std::filesystem::path executable, std::string_view package)
    : m_executable(std::move(executable)),
      m_package_managed(installed_by_package_manager(m_executable, package)) {}

std::filesystem::path ExecutableReplacer::running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

Result<void> ExecutableReplacer::install(std::string_view package) {
    if (m_executable.empty())
        return Error{"the program's own file could not be found, so the update cannot replace it"};
    if (m_package_managed) return Error{std::string(package_managed_error)};
    if (package.empty()) return Error{"the update package is empty"};
    const auto folder = m_executable.parent_path();
    auto failed = [&](const std::string& what, int code) {
        return os_error("cannot install the update in " + folder.string() + ": " + what, code);
    };

    std::string temp_name =
        (folder / ("." + m_executable.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(temp_name.begin(), temp_name.end());
    name.push_back('\0');
    UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) return failed("the folder cannot be written", errno);
    const std::string temp(name.data());
    auto give_up = [&](const std::string& what) {
        const int code = errno;
        ::unlink(temp.c_str());
        return failed(what, code);
    };

    struct stat current {};
    const mode_t mode =
        ::stat(m_executable.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    if (!write_all(file.get(), package)) return give_up("writing the new version failed");
    if (::fsync(file.get()) != 0) return give_up("flushing the new version failed");
    if (::fchmod(file.get(), mode | S_IXUSR) != 0)
        return give_up("making the new version executable failed");
    if (auto closed = file.close(); !closed) {
        ::unlink(temp.c_str());
        return Error{"cannot install the update in " + folder.string() + ": closing the new version failed: " +
                     closed.error()};
    }
    if (::rename(temp.c_str(), m_executable.c_str()) != 0)
        return give_up("replacing the program failed");

    // The rename is only durable once the folder itself is flushed.
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the new version is in place whether or not the flush works.
    if (directory.valid()) ::fsync(directory.get());
    return {};
}

}  // namespace murmelo::platform
