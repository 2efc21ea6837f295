#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/deep_link_queue.h"
#include "platform/deep_links.h"

namespace murmelo::platform {

// The program's own arguments as UTF-8, argv[0] included, split by the rules every Windows
// program's start-up uses (CommandLineToArgvW).
std::vector<std::string> split_command_line(const std::wstring& command_line);
std::vector<std::string> process_arguments();

// The running executable's full path.
Result<std::filesystem::path> running_executable();

// Registers URL schemes for the current user under HKCU\Software\Classes\<scheme>: a URL
// protocol whose open command starts the program with the link as its one argument. Links
// reach the program on its command line; the program hands them to deliver(), directly or
// from a second launch.
class RegistryDeepLinks final : public DeepLinks {
public:
    // `classes_key` is below HKEY_CURRENT_USER; tests point it elsewhere.
    explicit RegistryDeepLinks(std::filesystem::path executable, std::wstring product_name,
                               std::wstring classes_key = L"Software\\Classes");

    Result<void> register_scheme(const std::string& scheme) override;
    void set_handler(std::function<void(const std::vector<std::string>& urls)> handler) override;
    // On the UI thread. Links announced before a handler is set are kept and announced, in
    // order, when it is set.
    void deliver(const std::vector<std::string>& urls) override;

    // The open command: the quoted executable, then "%1" quoted.
    std::wstring open_command() const;

private:
    std::filesystem::path m_executable;
    std::wstring m_product_name;
    std::wstring m_classes_key;
    DeepLinkQueue m_links;
};

}  // namespace murmelo::platform
