#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::win32 {

// UTF-8 is the program's text; the wide API gets UTF-16. Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The one format of an operating-system error: its message and its code.
Error os_error(DWORD code);
inline Error last_error() { return os_error(GetLastError()); }

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
// Owns a kernel handle; both null and INVALID_HANDLE_VALUE count as none.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;
inline UniqueHandle adopt_handle(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// A SID as text ("S-1-5-21-...").
Result<std::wstring> sid_text(PSID sid);

// The current user's SID as text ("S-1-5-21-..."), from the process token.
Result<std::wstring> current_user_sid();

// A security descriptor that lets only the current user (and the system) in, for files,
// folders and pipes the program keeps to itself. Inherit::Yes passes it on to what a folder holds.
enum class Inherit { No, Yes };
class OwnerOnlySecurity {
public:
    static Result<OwnerOnlySecurity> create(Inherit inherit = Inherit::No);
    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }
    PSECURITY_DESCRIPTOR descriptor() const { return m_descriptor.get(); }

private:
    explicit OwnerOnlySecurity(LocalPtr<void> descriptor);
    LocalPtr<void> m_descriptor;
    SECURITY_ATTRIBUTES m_attributes{};
};

std::optional<std::string> environment(std::string_view name);

// A hidden window of its own class whose messages go to a handler, for services that receive
// window messages (hotkeys, tray callbacks, posted work). A handler answering nullopt leaves the
// message to DefWindowProcW. Lives and dies on the thread whose message loop serves it.
enum class WindowKind {
    MessageOnly,
    // Broadcasts such as TaskbarCreated reach top-level windows only.
    HiddenTopLevel,
};
class MessageWindow {
public:
    using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM w, LPARAM l)>;
    MessageWindow(const wchar_t* class_name, WindowKind kind, Handler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Null when the window could not be made.
    HWND handle() const { return m_window; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

    Handler m_handler;
    HWND m_window = nullptr;
};

}  // namespace murmelo::win32
