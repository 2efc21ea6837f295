#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "core/crypto.h"
#include "platform/windows/win32_util.h"

namespace murmelo::testing {

// A fresh folder under the user's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        m_path =
            std::filesystem::path(base) /
            (L"murmelo-test-" + win32::to_wide(crypto::base64url_encode(crypto::random_bytes(6))));
        std::filesystem::create_directories(m_path);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace murmelo::testing
