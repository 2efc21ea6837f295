#include "platform/windows/deep_links_registry.h"

#include <shellapi.h>

#include <utility>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

Result<UniqueKey> create_key(HKEY parent, const std::wstring& path) {
    HKEY key = nullptr;
    if (LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_WRITE | KEY_READ, nullptr, &key, nullptr);
        status != ERROR_SUCCESS)
        return win32::os_error(static_cast<DWORD>(status));
    return UniqueKey(key);
}

Result<void> set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    if (LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.c_str()), bytes);
        status != ERROR_SUCCESS)
        return win32::os_error(static_cast<DWORD>(status));
    return {};
}

}  // namespace

std::vector<std::string> split_command_line(const std::wstring& command_line) {
    int count = 0;
    // An empty line would give the running program's path instead of nothing.
    if (command_line.empty()) return {};
    win32::LocalPtr<wchar_t*> argv(CommandLineToArgvW(command_line.c_str(), &count));
    std::vector<std::string> arguments;
    for (int i = 0; argv && i < count; ++i) arguments.push_back(win32::to_utf8(argv.get()[i]));
    return arguments;
}

std::vector<std::string> process_arguments() { return split_command_line(GetCommandLineW()); }

Result<std::filesystem::path> running_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return win32::last_error();
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

RegistryDeepLinks::RegistryDeepLinks(std::filesystem::path executable, std::wstring product_name,
                                     std::wstring classes_key)
    : m_executable(std::move(executable)),
      m_product_name(std::move(product_name)),
      m_classes_key(std::move(classes_key)) {}

std::wstring RegistryDeepLinks::open_command() const {
    // Quotes cannot appear in a Windows path, so quoting is all the escaping it needs.
    return L"\"" + m_executable.wstring() + L"\" \"%1\"";
}

Result<void> RegistryDeepLinks::register_scheme(const std::string& scheme) {
    if (scheme.empty() || scheme.find_first_of("\\/") != std::string::npos)
        return make_error("not a URL scheme: " + scheme);
    const std::wstring base = m_classes_key + L"\\" + win32::to_wide(scheme);
    auto root = create_key(HKEY_CURRENT_USER, base);
    if (!root) return Error{root.error()};
    if (auto set = set_string(root->get(), nullptr, L"URL:" + m_product_name); !set) return set;
    // Its presence, with an empty value, is what makes the key a URL protocol.
    if (auto set = set_string(root->get(), L"URL Protocol", L""); !set) return set;
    auto icon = create_key(root->get(), L"DefaultIcon");
    if (!icon) return Error{icon.error()};
    if (auto set = set_string(icon->get(), nullptr, L"\"" + m_executable.wstring() + L"\",0"); !set)
        return set;
    auto command = create_key(root->get(), L"shell\\open\\command");
    if (!command) return Error{command.error()};
    return set_string(command->get(), nullptr, open_command());
}

void RegistryDeepLinks::set_handler(
    std::function<void(const std::vector<std::string>& urls)> handler) {
    m_links.set_handler(std::move(handler));
}

void RegistryDeepLinks::deliver(const std::vector<std::string>& urls) { m_links.deliver(urls); }

}  // namespace murmelo::platform
