#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/crypto.h"
#include "core/os_error.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::file_io {
namespace {

using platform::UniqueFd;

mode_t creation_mode(Permissions permissions) { return permissions == Permissions::OwnerOnly ? 0600 : 0666; }

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return os_error(errno);
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   Permissions permissions) {
    // open() rather than mkostemp(): the mode passed here is filtered by the umask (and a
    // directory's default ACL), which is how a user's own new files get their permissions.
    const mode_t mode = creation_mode(permissions);
    std::string temp;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temp = path.string() + ".tmp-" + crypto::base64url_encode(crypto::random_bytes(6));
        created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (created < 0 && errno != EEXIST)
            return os_error(errno);
    }
    UniqueFd fd(created);
    if (!fd.valid())
        return os_error(EEXIST);
    auto discard = [&](Error error) -> Result<void> {
        fd.reset();
        ::unlink(temp.c_str());
        return error;
    };
    if (auto written = write_all(fd.get(), bytes); !written)
        return discard(Error{written.error()});
    if (::fsync(fd.get()) != 0)
        return discard(os_error(errno));
    if (auto closed = fd.close(); !closed)
        return discard(Error{closed.error()});
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    // Make the rename itself durable.
    UniqueFd dir(::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());  // best effort: the new content is in place either way
    return {};
}

Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes,
                                 Permissions new_file_permissions) {
    // Without O_CREAT first: only a file that is there is written through; a missing one is made
    // beside it and renamed in, so no half-written new file ever shows.
    int opened = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (opened < 0 && errno == ENOENT) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return write_file_atomically(path, bytes, new_file_permissions);
        // A rename would put a file where the link was; create the file the link points to.
        opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                        creation_mode(new_file_permissions));
    }
    if (opened < 0)
        return os_error(errno);
    UniqueFd fd(opened);
    if (auto written = write_all(fd.get(), bytes); !written)
        return written;
    return fd.close();
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return os_error(errno);
    return {};
}

Result<void> create_directories(const std::filesystem::path& path, Permissions permissions) {
    if (permissions == Permissions::UserDefault) {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error) return os_error(error.value());
        return {};
    }
    // Missing parents first, each made private; the ones that exist stay as they are.
    std::filesystem::path partial;
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    }
    return restrict_directory(path);
}

Result<void> restrict_directory(const std::filesystem::path& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        const int code = errno;
        struct stat entry {};
        if (code == ENOENT || (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)))
            return {};
        return os_error(code);
    }
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0) return os_error(errno);
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) return {};
    if (::fchmod(dir.get(), 0700) != 0) return os_error(errno);
    return {};
}

}  // namespace murmelo::file_io
