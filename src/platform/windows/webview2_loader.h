#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/windows/webview2_abi.h"

namespace murmelo::platform {

// The name users know the runtime by, in every message about it.
inline constexpr const char* webview2_runtime_name = "Microsoft Edge WebView2 Runtime";

// Where the Evergreen runtime records its installed version folder (value `EBWebView`), per
// machine and per user, in the 32-bit view of the registry.
inline constexpr const wchar_t* webview2_client_state_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const wchar_t* webview2_folder_value = L"EBWebView";

// The runtime's version folder: the machine-wide installation first, then the user's.
// nullopt when neither names one.
std::optional<std::filesystem::path> find_webview2_runtime_folder();

// The library inside a version folder that creates environments.
std::filesystem::path webview2_runtime_library(const std::filesystem::path& runtime_folder);

// The installed runtime's library, loaded for the rest of the process: the runtime's objects and
// the completions it has queued may outlive anything of ours that holds them. Creating an
// environment is asynchronous: the handler is called later on this thread's message loop (or at
// once when creation fails early).
class WebView2Runtime {
public:
    // Fails with a message naming the runtime when it is missing or its library cannot load.
    static Result<WebView2Runtime> load();
    static Result<WebView2Runtime> load_from(const std::filesystem::path& runtime_folder);

    // `user_data_folder` holds cookies, storage and caches; it must be writable.
    Result<void> create_environment(
        const std::filesystem::path& user_data_folder,
        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    // The library's own entry point; the runtime does not document it. Its parameters are those
    // every loader passes: whether to look for a running browser process of the same user data
    // folder, the kind of runtime (0: installed), the user data folder, the environment options
    // (none) and the completion handler.
    using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(
        BOOL check_running_instance, int runtime_type, LPCWSTR user_data_folder,
        IUnknown* environment_options,
        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

    WebView2Runtime(std::filesystem::path folder, CreateEnvironment create);

    std::filesystem::path m_folder;
    CreateEnvironment m_create;
};

}  // namespace murmelo::platform
