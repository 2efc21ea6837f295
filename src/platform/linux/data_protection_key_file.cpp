#include "platform/linux/data_protection_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "core/crypto.h"
#include "core/os_error.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::platform {

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Removes a temporary file by name when the scope ends, whether or not it was linked.
class UnlinkAt {
public:
    UnlinkAt(int dir_fd, std::string name) : m_dir_fd(dir_fd), m_name(std::move(name)) {}
    UnlinkAt(const UnlinkAt&) = delete;
    UnlinkAt& operator=(const UnlinkAt&) = delete;
    ~UnlinkAt() { ::unlinkat(m_dir_fd, m_name.c_str(), 0); }

private:
    int m_dir_fd;
    std::string m_name;
};

std::string mode_text(mode_t mode) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

struct OwnedDir {
    UniqueFd fd;
    mode_t mode = 0;
};

// nullopt: the directory does not exist.
Result<std::optional<OwnedDir>> open_owned_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error_number = errno;
        if (error_number == ENOENT) return std::optional<OwnedDir>();
        return os_error("cannot open the data directory " + quoted(dir), error_number);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return os_error("cannot inspect the data directory " + quoted(dir), errno);
    if (info.st_uid != ::geteuid())
        return make_error("the data directory " + quoted(dir) + " belongs to another user");
    return std::optional<OwnedDir>(OwnedDir{std::move(fd), info.st_mode});
}

Result<void> read_exactly(int fd, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, out + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return os_error("cannot read the data protection key file", errno);
        if (count == 0) return make_error("the data protection key file ended early");
        done += static_cast<std::size_t>(count);
    }
    return {};
}

Result<void> write_all(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return os_error("cannot write the data protection key file", errno);
        done += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace

Result<bool> read_key_file(const fs::path& dir, unsigned char* key_out) {
    auto owned_dir = open_owned_dir(dir);
    if (!owned_dir) return make_error(owned_dir.error());
    if (!*owned_dir) return false;
    const fs::path path = dir / data_protection_key_file_name;
    const std::string name(data_protection_key_file_name);
    UniqueFd fd(::openat((*owned_dir)->fd.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error_number = errno;
        if (error_number == ENOENT) return false;
        if (error_number == ELOOP)
            return make_error("the data protection key file " + quoted(path) +
                              " is a symbolic link; it is not used");
        return os_error("cannot open the data protection key file " + quoted(path), error_number);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return os_error("cannot inspect the data protection key file " + quoted(path), errno);
    if (!S_ISREG(info.st_mode))
        return make_error("the data protection key file " + quoted(path) +
                          " is not a regular file; it is not used");
    if (info.st_uid != ::geteuid())
        return make_error("the data protection key file " + quoted(path) +
                          " belongs to another user; it is not used");
    if ((info.st_mode & 077) != 0)
        return make_error("the data protection key file " + quoted(path) +
                          " is accessible to other users (mode " + mode_text(info.st_mode) +
                          "); it is not used until its mode is 0600 (chmod 600)");
    if (info.st_size != static_cast<off_t>(data_protection_key_size))
        return make_error("the data protection key file " + quoted(path) + " is damaged (" +
                          std::to_string(info.st_size) + " bytes instead of " +
                          std::to_string(data_protection_key_size) + ")");
    if (auto read = read_exactly(fd.get(), key_out, data_protection_key_size); !read)
        return make_error(read.error());
    return true;
}

Result<KeyFileWrite> write_key_file(const fs::path& dir, const unsigned char* key) {
    std::error_code ignored;
    fs::create_directories(dir.parent_path(), ignored);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("cannot create the data directory " + quoted(dir), errno);
    auto owned_dir = open_owned_dir(dir);
    if (!owned_dir) return make_error(owned_dir.error());
    if (!*owned_dir) return make_error("the data directory " + quoted(dir) + " disappeared");
    const int dir_fd = (*owned_dir)->fd.get();
    // The directory may have been made earlier with the default mode (e.g. for the logs).
    if (((*owned_dir)->mode & 077) != 0 && ::fchmod(dir_fd, 0700) != 0)
        return os_error("cannot restrict the data directory " + quoted(dir), errno);

    const std::string final_name(data_protection_key_file_name);
    const std::string temp_name =
        "." + final_name + ".new-" + crypto::base64url_encode(crypto::random_bytes(8));

    UniqueFd fd(::openat(dir_fd, temp_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return os_error("cannot create the data protection key file in " + quoted(dir), errno);
    const UnlinkAt remove_temp(dir_fd, temp_name);
    // The umask may have taken more bits away; the mode is then still exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0)
        return os_error("cannot set the mode of the data protection key file", errno);
    if (auto written = write_all(fd.get(), key, data_protection_key_size); !written)
        return make_error(written.error());
    if (::fsync(fd.get()) != 0) return os_error("cannot write the data protection key file", errno);
    if (auto closed = fd.close(); !closed)
        return make_error("cannot write the data protection key file: " + closed.error());
    if (::linkat(dir_fd, temp_name.c_str(), dir_fd, final_name.c_str(), 0) != 0) {
        const int error_number = errno;
        if (error_number == EEXIST) return KeyFileWrite::AlreadyExists;
        return os_error("cannot store the data protection key file in " + quoted(dir),
                        error_number);
    }
    ::fsync(dir_fd);  // best effort: the key is in place either way
    return KeyFileWrite::Written;
}

}  // namespace murmelo::platform
