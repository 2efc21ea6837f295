#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace murmelo::testing {

// Runs the thread's messages until the condition holds or the generous time-out passes.
inline bool pump_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (condition()) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < deadline);
    return condition();
}

// A borderless top-level window of one colour, shown at a place on the screen; it records the
// keys and characters it receives.
class SolidWindow {
public:
    SolidWindow(RECT rect, COLORREF colour) : m_brush(CreateSolidBrush(colour)) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &SolidWindow::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hbrBackground = m_brush;
        window_class.lpszClassName = L"MurmeloTestSolidWindow";
        RegisterClassW(&window_class);
        m_window =
            CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"test",
                            WS_POPUP | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                            rect.bottom - rect.top, nullptr, nullptr, window_class.hInstance, this);
        SetForegroundWindow(m_window);
        UpdateWindow(m_window);
    }
    ~SolidWindow() {
        if (m_window) DestroyWindow(m_window);
        DeleteObject(m_brush);
    }
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;

    HWND handle() const { return m_window; }
    const std::wstring& characters() const { return m_characters; }
    const std::vector<WPARAM>& keys_down() const { return m_keys_down; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(
                window, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<SolidWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_CHAR) self->m_characters += static_cast<wchar_t>(w);
        if (self && message == WM_KEYDOWN) self->m_keys_down.push_back(w);
        return DefWindowProcW(window, message, w, l);
    }

    HBRUSH m_brush;
    HWND m_window = nullptr;
    std::wstring m_characters;
    std::vector<WPARAM> m_keys_down;
};

}  // namespace murmelo::testing
