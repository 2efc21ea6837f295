#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows/webview2_loader.h"

namespace murmelo::testing {

// A WebView2 runtime's registration in one hive of this prefix, as the runtime's installer
// leaves it, removed again at the end.
class RuntimeRegistration {
public:
    RuntimeRegistration(HKEY root, const std::filesystem::path& folder) : m_root(root) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, platform::webview2_client_state_key, 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot register a WebView2 runtime";
            return;
        }
        const std::wstring text = folder.wstring();
        m_ok = RegSetValueExW(key, platform::webview2_folder_value, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
        RegCloseKey(key);
        if (!m_ok) ADD_FAILURE() << "cannot name the WebView2 runtime's folder";
    }
    RuntimeRegistration(const RuntimeRegistration&) = delete;
    RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;
    ~RuntimeRegistration() { forget(m_root); }

    bool ok() const { return m_ok; }

    static void forget(HKEY root) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, platform::webview2_client_state_key, 0,
                          KEY_SET_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
            return;
        RegDeleteValueW(key, platform::webview2_folder_value);
        RegCloseKey(key);
    }

private:
    HKEY m_root;
    bool m_ok = false;
};

// The stand-in runtime the build lays out as an installed runtime's version folder (the tests
// that include this header are given its place).
inline std::filesystem::path fake_webview2_folder() { return MURMELO_FAKE_WEBVIEW2; }

// The stand-in runtime, registered for this user as the real one would be.
class FakeRuntimeRegistration : public RuntimeRegistration {
public:
    FakeRuntimeRegistration() : RuntimeRegistration(HKEY_CURRENT_USER, fake_webview2_folder()) {}
};

}  // namespace murmelo::testing
