#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <msi.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "platform/windows/installer_msi.h"
#include "platform/windows/opener_windows.h"
#include "platform/windows/win32_util.h"
#include "test_window.h"

namespace murmelo::platform {
namespace {

constexpr wchar_t upgrade_code[] = L"{6B0E6C1C-4E2A-4E0F-9F4B-2D6B1A3C7E51}";

struct Installed {
    std::wstring product_code;
    std::wstring version;
    bool operator==(const Installed&) const = default;
};

std::vector<Installed> installed_versions() {
    std::vector<Installed> found;
    wchar_t code[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsW(upgrade_code, 0, i, code) == ERROR_SUCCESS; ++i) {
        wchar_t version[64] = {};
        DWORD size = 64;
        MsiGetProductInfoW(code, INSTALLPROPERTY_VERSIONSTRING, version, &size);
        found.push_back({code, version});
    }
    return found;
}

std::vector<std::wstring> versions_of(const std::vector<Installed>& products) {
    std::vector<std::wstring> versions;
    for (const auto& product : products) versions.push_back(product.version);
    return versions;
}

// msiexec from the system folder with the arguments; its exit code once it has ended.
DWORD run_msiexec(const std::vector<std::wstring>& arguments) {
    wchar_t system[MAX_PATH + 1] = {};
    GetSystemDirectoryW(system, MAX_PATH + 1);
    const std::filesystem::path msiexec = std::filesystem::path(system) / L"msiexec.exe";
    std::wstring command_line = quote_argument(msiexec.wstring());
    for (const auto& argument : arguments) command_line += L" " + quote_argument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(msiexec.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return GetLastError();
    win32::UniqueHandle thread(process.hThread), handle(process.hProcess);
    if (WaitForSingleObject(handle.get(), 180'000) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
    DWORD code = 0;
    GetExitCodeProcess(handle.get(), &code);
    return code;
}

// Installers started on their own (the updater's), still running.
int running_installers() {
    win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        if (_wcsicmp(entry.szExeFile, L"msiexec.exe") == 0) ++count;
    return count;
}

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::filesystem::path path = raw ? raw : L"";
    CoTaskMemFree(raw);
    return path;
}

std::wstring registry_text(const wchar_t* key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return L"(missing)";
    return value;
}

std::string file_bytes(const std::filesystem::path& path) {
    auto bytes = file_io::read_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool registry_key_exists(const wchar_t* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

std::filesystem::path install_folder() {
    return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Talvora";
}

std::filesystem::path installed_program() { return install_folder() / L"murmelo_helper.exe"; }

std::filesystem::path start_menu_shortcut() {
    return known_folder(FOLDERID_Programs) / L"Talvora.lnk";
}

// What every version of the package leaves: the given program in the user's programs folder,
// started from the Start menu and by murmelo: links.
void expect_installed(const std::string& packaged_program) {
    const std::wstring program = installed_program().wstring();
    EXPECT_TRUE(file_bytes(installed_program()) == packaged_program)
        << "the installed program is not the packaged one";
    EXPECT_TRUE(std::filesystem::is_regular_file(start_menu_shortcut()));
    EXPECT_EQ(registry_text(L"Software\\Classes\\murmelo", L"URL Protocol"), L"");
    EXPECT_EQ(registry_text(L"Software\\Classes\\murmelo\\shell\\open\\command", nullptr),
              L"\"" + program + L"\" \"%1\"");
    EXPECT_EQ(registry_text(L"Software\\Classes\\murmelo\\DefaultIcon", nullptr),
              L"\"" + program + L"\",0");
}

void expect_nothing_left() {
    EXPECT_FALSE(std::filesystem::exists(install_folder())) << "the program's folder stayed";
    EXPECT_FALSE(std::filesystem::exists(start_menu_shortcut())) << "the shortcut stayed";
    EXPECT_FALSE(registry_key_exists(L"Software\\Classes\\murmelo")) << "murmelo: links stayed";
    EXPECT_FALSE(registry_key_exists(L"Software\\Talvora")) << "the package's own key stayed";
}

struct Finished {
    DWORD exit_code = 0;
    std::string output;
};

// Runs a program with the arguments until it ends; what it wrote to its standard output and error.
std::optional<Finished> run_program(const std::filesystem::path& program,
                                    const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return std::nullopt;
    win32::UniqueHandle reader(read_end), writer(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = write_end;
    std::wstring command_line = quote_argument(program.wstring()) + L" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return std::nullopt;
    win32::UniqueHandle thread(process.hThread), handle(process.hProcess);
    // Ours closed, the pipe ends when the program's copy does.
    writer.reset();
    if (WaitForSingleObject(handle.get(), 120'000) != WAIT_OBJECT_0) {
        TerminateProcess(handle.get(), 1);
        return std::nullopt;
    }
    Finished finished;
    GetExitCodeProcess(handle.get(), &finished.exit_code);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        finished.output.append(buffer, got);
    return finished;
}

class MsiPackage : public ::testing::Test {
protected:
    void SetUp() override { remove_all(); }
    void TearDown() override { remove_all(); }

    // A run before this one may have left a version installed in the prefix.
    static void remove_all() {
        for (const auto& product : installed_versions())
            EXPECT_EQ(run_msiexec({L"/x", product.product_code, L"/qn"}), 0u);
        EXPECT_TRUE(installed_versions().empty());
    }
};

TEST_F(MsiPackage, InstallsForTheUserAndTheUpdaterReplacesItWithTheNewerVersion) {
    const std::filesystem::path program = installed_program();

    ASSERT_EQ(run_msiexec({L"/i", win32::to_wide(MURMELO_OLD_PACKAGE), L"/qn"}), 0u);
    ASSERT_EQ(versions_of(installed_versions()), std::vector<std::wstring>{L"1.0.0"});
    expect_installed(file_bytes(win32::to_wide(MURMELO_OLD_PROGRAM)));

    // The update path: the package's bytes handed to the installer, which starts msiexec and
    // ends this process (here: records that it would have).
    bool ended = false;
    MsiInstaller installer([&] { ended = true; });
    const std::string package = file_bytes(win32::to_wide(MURMELO_NEW_PACKAGE));
    ASSERT_TRUE(is_msi_package(package));
    auto installed = installer.install(package);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(ended);

    const std::string new_program = file_bytes(win32::to_wide(MURMELO_NEW_PROGRAM));
    ASSERT_TRUE(testing::pump_until(
        [&] {
            return versions_of(installed_versions()) == std::vector<std::wstring>{L"1.1.0"} &&
                   file_bytes(program) == new_program;
        },
        std::chrono::minutes(3)))
        << "installed: " << installed_versions().size();
    EXPECT_EQ(registry_text(L"Software\\Classes\\murmelo\\shell\\open\\command", nullptr),
              L"\"" + program.wstring() + L"\" \"%1\"");

    // An older package does not replace a newer version (once the updater's installer is done,
    // so that the refusal is not the one for a second installation at the same time).
    ASSERT_TRUE(
        testing::pump_until([] { return running_installers() == 0; }, std::chrono::minutes(3)));
    EXPECT_EQ(run_msiexec({L"/i", win32::to_wide(MURMELO_OLD_PACKAGE), L"/qn"}),
              DWORD{ERROR_INSTALL_FAILURE});
    EXPECT_EQ(versions_of(installed_versions()), std::vector<std::wstring>{L"1.1.0"});
    EXPECT_TRUE(file_bytes(program) == new_program) << "the newer program was replaced";
}

// The package a release ships, with the real program in it.
TEST_F(MsiPackage, TheProgramsPackageInstallsAProgramThatRunsAndUninstallsWithoutATrace) {
    const std::wstring package = win32::to_wide(MURMELO_PROGRAM_PACKAGE);
    ASSERT_EQ(run_msiexec({L"/i", package, L"/qn"}), 0u);
    EXPECT_EQ(versions_of(installed_versions()),
              std::vector<std::wstring>{win32::to_wide(MURMELO_PROGRAM_VERSION)});
    expect_installed(file_bytes(win32::to_wide(MURMELO_PROGRAM)));

    // Started from where it was installed, with nothing of the build beside it: whatever it
    // loads came with the package or with the system.
    const auto version = run_program(installed_program(), L"--version");
    ASSERT_TRUE(version) << "the installed program did not run: " << win32::last_error().message;
    EXPECT_EQ(version->exit_code, 0u) << version->output;
    EXPECT_EQ(version->output.substr(0, version->output.find_last_not_of("\r\n") + 1),
              std::string("murmelo_helper ") + MURMELO_PROGRAM_VERSION);

    ASSERT_EQ(run_msiexec({L"/x", package, L"/qn"}), 0u);
    EXPECT_TRUE(installed_versions().empty());
    expect_nothing_left();
}

}  // namespace
}  // namespace murmelo::platform
