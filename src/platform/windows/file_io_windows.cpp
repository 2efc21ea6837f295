#include <aclapi.h>

#include <system_error>

#include "core/crypto.h"
#include "core/file_io.h"
#include "platform/windows/win32_util.h"

namespace murmelo::file_io {
namespace {

using win32::last_error;
using win32::os_error;

Result<void> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

// Creates a new file with the permissions asked for; OwnerOnly gets a DACL of its own.
Result<win32::UniqueHandle> create_file(const std::wstring& path, DWORD disposition,
                                        Permissions permissions) {
    std::optional<win32::OwnerOnlySecurity> security;
    if (permissions == Permissions::OwnerOnly) {
        auto made = win32::OwnerOnlySecurity::create();
        if (!made) return Error{made.error()};
        security.emplace(std::move(*made));
    }
    auto file = win32::adopt_handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                                                security ? security->attributes() : nullptr,
                                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    return file;
}

bool is_reparse_point(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    auto file = win32::adopt_handle(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   Permissions permissions) {
    std::wstring temp;
    Result<win32::UniqueHandle> created = Error{"no temporary file"};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path.wstring() + L".tmp-" +
               win32::to_wide(crypto::base64url_encode(crypto::random_bytes(6)));
        created = create_file(temp, CREATE_NEW, permissions);
        if (created || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!created) return Error{created.error()};
    win32::UniqueHandle file = std::move(*created);
    auto discard = [&](Error error) -> Result<void> {
        file.reset();
        DeleteFileW(temp.c_str());
        return error;
    };
    if (auto written = write_all(file.get(), bytes); !written)
        return discard(Error{written.error()});
    if (!FlushFileBuffers(file.get())) return discard(last_error());
    file.reset();
    // WRITE_THROUGH: the call returns once the rename itself is on disk.
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        return os_error(code);
    }
    return {};
}

Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes,
                                 Permissions new_file_permissions) {
    // Only a file that is there is written through (CreateFileW follows links); a missing one is
    // made beside it and renamed in, so no half-written new file ever shows.
    auto file =
        win32::adopt_handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (!is_missing(code)) return os_error(code);
        if (!is_reparse_point(path.wstring()))
            return write_file_atomically(path, bytes, new_file_permissions);
        // A rename would put a file where the link was; create the file the link points to.
        auto created = create_file(path.wstring(), CREATE_ALWAYS, new_file_permissions);
        if (!created) return Error{created.error()};
        file = std::move(*created);
    }
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (!CloseHandle(file.release())) return last_error();
    return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str()) && !is_missing(GetLastError())) return last_error();
    return {};
}

Result<void> create_directories(const std::filesystem::path& path, Permissions permissions) {
    if (permissions == Permissions::UserDefault) {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error) return Error{error.message()};
        return {};
    }
    auto security = win32::OwnerOnlySecurity::create(win32::Inherit::Yes);
    if (!security) return Error{security.error()};
    // Missing parents first, each made private; the ones that exist stay as they are.
    std::filesystem::path partial;
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        partial /= part;
        if (!partial.has_relative_path()) continue;  // "C:\" and the like
        if (!CreateDirectoryW(partial.c_str(), security->attributes()) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return last_error();
    }
    return restrict_directory(path);
}

Result<void> restrict_directory(const std::filesystem::path& path) {
    // One handle for the checks and the change, not following a link in the last place.
    auto directory = win32::adopt_handle(
        CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!directory) {
        const DWORD code = GetLastError();
        return is_missing(code) ? Result<void>{} : os_error(code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(directory.get(), &info)) return last_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {};

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (DWORD code = GetSecurityInfo(directory.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                     &owner, nullptr, nullptr, nullptr, &current);
        code != ERROR_SUCCESS)
        return os_error(code);
    win32::LocalPtr<void> current_owner(current);
    auto user = win32::current_user_sid();
    if (!user) return Error{user.error()};
    auto owner_text = win32::sid_text(owner);
    if (!owner_text) return Error{owner_text.error()};
    if (*user != *owner_text) return {};  // another user's folder is left alone

    auto security = win32::OwnerOnlySecurity::create(win32::Inherit::Yes);
    if (!security) return Error{security.error()};
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security->descriptor(), &present, &dacl, &defaulted))
        return last_error();
    if (DWORD code =
            SetSecurityInfo(directory.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
        code != ERROR_SUCCESS)
        return os_error(code);
    return {};
}

}  // namespace murmelo::file_io
