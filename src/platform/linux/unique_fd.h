#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.h"
#include "core/result.h"

namespace murmelo::platform {

// Owns one file descriptor and closes it when it goes, on every path.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }

    // Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

    // Closes now and says whether that worked: some file systems report a failed write only here.
    // The descriptor is gone either way (Linux frees it even when close fails).
    Result<void> close() {
        if (m_fd < 0) return {};
        if (::close(std::exchange(m_fd, -1)) != 0) return os_error(errno);
        return {};
    }

private:
    int m_fd = -1;
};

}  // namespace murmelo::platform
