#include "platform/windows/webview2_loader.h"

#include <string>
#include <vector>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

constexpr int runtime_installed = 0;

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* subkey, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::wstring> text;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size >= sizeof(wchar_t)) {
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &size) == ERROR_SUCCESS)
            text = std::wstring(buffer.data());
    }
    RegCloseKey(key);
    if (text && text->empty()) return std::nullopt;
    return text;
}

Error missing_runtime(const std::string& detail) {
    return Error{std::string("the ") + webview2_runtime_name + " " + detail +
                 "; install it from Microsoft, then start the program again"};
}

}  // namespace

std::optional<std::filesystem::path> find_webview2_runtime_folder() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (auto folder = registry_text(root, webview2_client_state_key, webview2_folder_value))
            return std::filesystem::path(*folder);
    return std::nullopt;
}

std::filesystem::path webview2_runtime_library(const std::filesystem::path& runtime_folder) {
    return runtime_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

WebView2Runtime::WebView2Runtime(std::filesystem::path folder, CreateEnvironment create)
    : m_folder(std::move(folder)), m_create(create) {}

Result<WebView2Runtime> WebView2Runtime::load() {
    auto folder = find_webview2_runtime_folder();
    if (!folder) return missing_runtime("is not installed");
    return load_from(*folder);
}

Result<WebView2Runtime> WebView2Runtime::load_from(const std::filesystem::path& runtime_folder) {
    const auto library_path = webview2_runtime_library(runtime_folder);
    std::error_code ignored;
    if (!std::filesystem::exists(library_path, ignored))
        return missing_runtime("is incomplete: " + win32::to_utf8(library_path.wstring()) +
                               " is missing");
    // Its own folder first for its dependencies, as the runtime expects.
    HMODULE library = LoadLibraryExW(library_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return missing_runtime("cannot be loaded: " + win32::last_error().message);
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) {
        FreeLibrary(library);
        return missing_runtime("has no environment entry point in " +
                               win32::to_utf8(library_path.wstring()));
    }
    return WebView2Runtime(runtime_folder, create);
}

Result<void> WebView2Runtime::create_environment(
    const std::filesystem::path& user_data_folder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    const HRESULT result =
        m_create(TRUE, runtime_installed, user_data_folder.c_str(), nullptr, handler);
    if (FAILED(result))
        return Error{std::string("the ") + webview2_runtime_name +
                     " refused to start: " + win32::os_error(static_cast<DWORD>(result)).message};
    return {};
}

}  // namespace murmelo::platform
