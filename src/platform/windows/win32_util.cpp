#include "platform/windows/win32_util.h"

#include <sddl.h>

#include <utility>
#include <vector>

namespace murmelo::win32 {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

Error os_error(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    LocalPtr<wchar_t> owned(buffer);
    std::string message = length ? to_utf8(std::wstring_view(buffer, length)) : "error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return Error{message + " (os error " + std::to_string(code) + ")"};
}

Result<std::wstring> current_user_sid() {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return last_error();
    UniqueHandle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return last_error();
    return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

Result<std::wstring> sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return last_error();
    LocalPtr<wchar_t> owned(text);
    return std::wstring(text);
}

OwnerOnlySecurity::OwnerOnlySecurity(LocalPtr<void> descriptor)
    : m_descriptor(std::move(descriptor)) {
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = m_descriptor.get();
    m_attributes.bInheritHandle = FALSE;
}

Result<OwnerOnlySecurity> OwnerOnlySecurity::create(Inherit inherit) {
    auto sid = current_user_sid();
    if (!sid) return Error{sid.error()};
    // A protected DACL: nothing is inherited from the parent, so no group reaches in.
    const std::wstring flags = inherit == Inherit::Yes ? L"OICI" : L"";
    // Owned by the user, whatever the token's default owner is, so a peer can check whose it is.
    const std::wstring sddl =
        L"O:" + *sid + L"D:P(A;" + flags + L";GA;;;" + *sid + L")(A;" + flags + L";GA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return last_error();
    return OwnerOnlySecurity(LocalPtr<void>(descriptor));
}

std::optional<std::string> environment(std::string_view name) {
    const std::wstring wide_name = to_wide(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (written == 0 || written >= size) return std::nullopt;
    value.resize(written);
    return to_utf8(value);
}

MessageWindow::MessageWindow(const wchar_t* class_name, WindowKind kind, Handler handler)
    : m_handler(std::move(handler)) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &MessageWindow::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class);  // fails harmlessly when the class exists already
    const bool message_only = kind == WindowKind::MessageOnly;
    m_window = CreateWindowExW(0, class_name, L"", message_only ? 0 : WS_POPUP, 0, 0, 0, 0,
                               message_only ? HWND_MESSAGE : nullptr, nullptr,
                               window_class.hInstance, this);
}

MessageWindow::~MessageWindow() {
    if (m_window) DestroyWindow(m_window);
}

LRESULT CALLBACK MessageWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent during creation arrive before m_window is set; the handler may expect it.
    if (self && self->m_window == window && self->m_handler)
        if (auto result = self->m_handler(message, w, l)) return *result;
    return DefWindowProcW(window, message, w, l);
}

}  // namespace murmelo::win32
