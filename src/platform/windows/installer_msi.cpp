#include "platform/windows/installer_msi.h"

#include "core/crypto.h"
#include "core/file_io.h"
#include "platform/windows/opener_windows.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {

bool is_msi_package(std::string_view package) {
    static constexpr unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return package.size() >= sizeof signature &&
           std::equal(std::begin(signature), std::end(signature), package.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

std::wstring msiexec_command_line(const std::filesystem::path& msiexec,
                                  const std::filesystem::path& package) {
    return quote_argument(msiexec.wstring()) + L" /i " + quote_argument(package.wstring()) +
           L" /passive";
}

MsiInstaller::MsiInstaller(EndProcess end_process) : m_end_process(std::move(end_process)) {}

Result<void> MsiInstaller::install(std::string_view package) {
    if (!is_msi_package(package))
        return make_error("the update package is not a Windows Installer package");

    wchar_t temp[MAX_PATH + 1] = {};
    if (!GetTempPathW(MAX_PATH + 1, temp)) return win32::last_error();
    const std::filesystem::path file =
        std::filesystem::path(temp) /
        (L"murmelo-update-" + win32::to_wide(crypto::base64url_encode(crypto::random_bytes(9))) +
         L".msi");
    if (auto written = file_io::write_file_atomically(file, package); !written)
        return Error{"could not save the update: " + written.error()};

    wchar_t system[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return win32::last_error();
    const std::filesystem::path msiexec = std::filesystem::path(system) / L"msiexec.exe";
    std::wstring command_line = msiexec_command_line(msiexec, file);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(msiexec.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
        std::string error = "could not start the installer: " + win32::last_error().message;
        if (auto removed = file_io::remove_file(file); !removed)
            error += "; the saved package stays at " + win32::to_utf8(file.wstring()) + ": " +
                     removed.error();
        return Error{error};
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The installer replaces our files: this process must be gone for it.
    m_end_process();
    return {};
}

}  // namespace murmelo::platform
