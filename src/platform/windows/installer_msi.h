#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/updater.h"

namespace murmelo::platform {

// Whether the bytes are a Windows Installer package (an OLE compound file).
bool is_msi_package(std::string_view package);

// The installer's command line: msiexec from the system folder, /i with the package, passive
// (progress shown, no questions asked).
std::wstring msiexec_command_line(const std::filesystem::path& msiexec,
                                  const std::filesystem::path& package);

// On Windows the package is the release's MSI: it is written to the user's temporary folder
// and msiexec starts it in passive mode; once the installer runs, this process ends with exit
// code 0, so install() returns only with an error. The installer replaces the files of the
// running version and starts nothing itself.
class MsiInstaller final : public PackageInstaller {
public:
    // How the process ends once the installer runs; tests end something else.
    using EndProcess = std::function<void()>;
    explicit MsiInstaller(EndProcess end_process = [] { ExitProcess(0); });

    Result<void> install(std::string_view package) override;

private:
    EndProcess m_end_process;
};

}  // namespace murmelo::platform
