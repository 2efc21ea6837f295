// Started by the shell tests: takes the single-instance lock, logs "run: " with the role it got and
// its arguments after the log's name, then restarts itself through the shell once (a marker
// beside the log says it did), and the second time exits with 7. Each run logs the code its loop
// ended with. The lock goes in an exit hook, as the program's own does, so that the restarted
// process finds it free.
#include <windows.h>

#include <string>

#include "platform/windows/deep_links_registry.h"
#include "platform/windows/single_instance_pipe.h"
#include "platform/windows/win32_shell.h"
#include "platform/windows/win32_util.h"

namespace {

void append(const std::wstring& log, const std::string& line) {
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

int count_runs(const std::wstring& log) {
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::string content(64 * 1024, '\0');
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    content.resize(read);
    int runs = 0;
    for (std::size_t at = content.find("run: "); at != std::string::npos;
         at = content.find("run: ", at + 1))
        ++runs;
    return runs;
}

}  // namespace

int main() {
    using namespace murmelo;
    const auto arguments = platform::process_arguments();
    if (arguments.size() < 2) return 2;
    const std::wstring log = win32::to_wide(arguments[1]);
    auto executable = platform::running_executable();
    if (!executable) return 3;
    auto shell = platform::Win32Shell::create(*executable, arguments);
    if (!shell) return 4;
    auto& loop = **shell;

    auto instance = std::make_unique<platform::PipeSingleInstance>(
        "murmelo-shell-probe",
        [&loop](std::function<void()> work) { loop.post_to_ui(std::move(work)); });
    auto role = instance->acquire(arguments, [](std::vector<std::string>) {});
    loop.add_exit_hook([&instance] { instance.reset(); });
    std::string line = "run: ";
    line += !role                                      ? "error " + role.error()
            : *role == platform::InstanceRole::Primary ? "primary"
                                                       : "secondary";
    line += "|";
    for (std::size_t i = 2; i < arguments.size(); ++i) line += arguments[i] + "|";
    append(log, line);
    if (!role || *role != platform::InstanceRole::Primary) return 5;

    const std::wstring marker = log + L".restarted";
    const bool first = GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (first)
        CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    loop.post_to_ui([&] {
        if (first)
            loop.restart();
        else
            loop.exit(7);
    });
    const int code = loop.run();
    // Stays until the restarted run has taken its role, so it meets this process still alive.
    for (int i = 0; first && i < 600 && count_runs(log) < 2; ++i) Sleep(100);
    append(log, "ended: " + std::to_string(code));
    return code;
}
