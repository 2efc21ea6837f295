#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace murmelo::testing_support {

// A fresh directory under the test's temporary folder, removed again with everything in it.
class TempDir {
public:
    // Private to the user, as mkdtemp makes it, on every system.
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("murmelo-test-" + std::to_string(random()));
            std::error_code error;
            if (!std::filesystem::create_directory(candidate, error) || error)
                continue;
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            m_path = candidate;
            return;
        }
        throw std::runtime_error("could not create a temporary directory");
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace murmelo::testing_support
