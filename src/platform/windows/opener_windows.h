#pragma once

#include <string>
#include <vector>

#include "platform/browser_locations.h"
#include "platform/opener.h"

namespace murmelo::platform {

// One argument quoted so that CommandLineToArgvW (and every C runtime) reads it back as it was.
std::wstring quote_argument(const std::wstring& argument);

// Starts the program with the arguments through CreateProcessW: the program is named outright,
// so no search path and no shell decide what runs. Nothing waits for it.
Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments);

// The shell's default handlers (ShellExecuteExW) and direct process creation (CreateProcessW,
// no shell in between). Nothing started is waited for.
class WindowsOpener final : public Opener {
public:
    explicit WindowsOpener(EnvironmentLookup environment);

    Result<void> open_with_default_handler(std::string_view url) override;
    Result<void> start_process(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) override;
    bool is_regular_file(const std::filesystem::path& path) const override;
    std::vector<std::filesystem::path> chrome_candidates() const override;

private:
    EnvironmentLookup m_environment;
};

}  // namespace murmelo::platform
