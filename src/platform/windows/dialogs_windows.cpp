#include "platform/windows/dialogs_windows.h"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComReleaser>;

struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// One save dialog's answer, given once. Whoever drops the last reference without answering
// (the UI loop discarding the posted work, the dialogs object going away) answers with an
// error, so the caller is never left without one.
class SaveRequest {
public:
    explicit SaveRequest(std::function<void(Dialogs::SaveAnswer)> on_answer)
        : m_on_answer(std::move(on_answer)) {}
    SaveRequest(const SaveRequest&) = delete;
    SaveRequest& operator=(const SaveRequest&) = delete;
    ~SaveRequest() { finish(make_error("the save dialog was closed without an answer")); }

    void finish(Dialogs::SaveAnswer answer) {
        auto on_answer = std::exchange(m_on_answer, nullptr);
        if (on_answer) on_answer(std::move(answer));
    }

private:
    std::function<void(Dialogs::SaveAnswer)> m_on_answer;
};

}  // namespace

struct Win32Dialogs::State {
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    explicit State(Shell& ui_shell) : shell(ui_shell) {}

    Shell& shell;
    std::mutex mutex;
    bool closing = false;
    std::vector<HWND> windows;  // the dialogs' windows, nested ones included
    std::list<Worker> workers;

    // The dialog thread's record for the hook, which gets no context of its own.
    struct ThreadDialog {
        State* state;
        std::wstring accept_label;
        std::wstring reject_label;
        bool labelled = false;
    };
    static thread_local ThreadDialog* current;

    static LRESULT CALLBACK hook(int code, WPARAM w, LPARAM l) {
        if (ThreadDialog* dialog = current) {
            auto* window = reinterpret_cast<HWND>(w);
            if (code == HCBT_ACTIVATE) dialog->state->opened(window, *dialog);
            if (code == HCBT_DESTROYWND) dialog->state->closed(window);
        }
        return CallNextHookEx(nullptr, code, w, l);
    }

    void opened(HWND window, ThreadDialog& dialog) {
        if (!dialog.labelled && !dialog.accept_label.empty()) {
            // The message box's own buttons, renamed before it is first drawn.
            SetDlgItemTextW(window, IDOK, dialog.accept_label.c_str());
            SetDlgItemTextW(window, IDCANCEL, dialog.reject_label.c_str());
        }
        dialog.labelled = true;
        std::lock_guard lock(mutex);
        if (std::find(windows.begin(), windows.end(), window) != windows.end()) return;
        windows.push_back(window);
        if (closing) PostMessageW(window, WM_CLOSE, 0, 0);
    }

    void closed(HWND window) {
        std::lock_guard lock(mutex);
        std::erase(windows, window);
    }

    // Runs the dialog on a thread of its own, with the hook that finds its windows.
    void start(ThreadDialog dialog, std::function<void()> show) {
        std::lock_guard lock(mutex);
        // Threads that have ended are joined here rather than left to pile up.
        for (auto it = workers.begin(); it != workers.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = workers.erase(it);
        }
        Worker& worker = workers.emplace_back();
        worker.thread = std::thread(
            [this, &worker, dialog = std::move(dialog), show = std::move(show)]() mutable {
                current = &dialog;
                HHOOK hook_handle =
                    SetWindowsHookExW(WH_CBT, &State::hook, nullptr, GetCurrentThreadId());
                show();
                if (hook_handle) UnhookWindowsHookEx(hook_handle);
                current = nullptr;
                std::lock_guard finished(mutex);
                worker.done = true;
            });
    }

    void close_all() {
        std::list<Worker> running;
        {
            std::lock_guard lock(mutex);
            closing = true;
            // Newest first, so a nested question goes before the dialog that asked it.
            for (auto it = windows.rbegin(); it != windows.rend(); ++it)
                PostMessageW(*it, WM_CLOSE, 0, 0);
            running.swap(workers);
        }
        for (auto& worker : running) worker.thread.join();
    }

    bool is_closing() {
        std::lock_guard lock(mutex);
        return closing;
    }
};

thread_local Win32Dialogs::State::ThreadDialog* Win32Dialogs::State::current = nullptr;

namespace {

Dialogs::SaveAnswer run_save_dialog(const std::wstring& proposed_name) {
    IFileSaveDialog* raw_dialog = nullptr;
    if (HRESULT result =
            CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFileSaveDialog, reinterpret_cast<void**>(&raw_dialog));
        FAILED(result))
        return Error{"the save dialog is not available: " +
                     win32::os_error(static_cast<DWORD>(result)).message};
    ComPtr<IFileSaveDialog> dialog(raw_dialog);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Only real files: the caller writes to the path itself.
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST);
    if (!proposed_name.empty()) dialog->SetFileName(proposed_name.c_str());
    const HRESULT shown = dialog->Show(nullptr);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>();
    if (FAILED(shown))
        return Error{"the save dialog failed: " +
                     win32::os_error(static_cast<DWORD>(shown)).message};
    IShellItem* raw_item = nullptr;
    if (HRESULT result = dialog->GetResult(&raw_item); FAILED(result))
        return win32::os_error(static_cast<DWORD>(result));
    ComPtr<IShellItem> item(raw_item);
    wchar_t* raw_path = nullptr;
    if (HRESULT result = item->GetDisplayName(SIGDN_FILESYSPATH, &raw_path); FAILED(result))
        return Error{"the chosen place is not a file: " +
                     win32::os_error(static_cast<DWORD>(result)).message};
    std::unique_ptr<wchar_t, CoTaskMemFreer> path(raw_path);
    return std::optional<std::filesystem::path>(std::filesystem::path(path.get()));
}

}  // namespace

Win32Dialogs::Win32Dialogs(Shell& shell) : m_state(std::make_shared<State>(shell)) {}

Win32Dialogs::~Win32Dialogs() { m_state->close_all(); }

void Win32Dialogs::show_message(const MessageDialog& dialog,
                                std::function<void(bool accepted)> on_answer) {
    State::ThreadDialog record{m_state.get(), win32::to_wide(dialog.accept_label),
                               win32::to_wide(dialog.reject_label)};
    auto title = win32::to_wide(dialog.title);
    auto text = win32::to_wide(dialog.message);
    State* state = m_state.get();
    m_state->start(std::move(record), [state, title = std::move(title), text = std::move(text),
                                       on_answer = std::move(on_answer)]() mutable {
        // No owner window: one on the UI thread would tie the two threads' input together.
        const int answer = MessageBoxW(
            nullptr, text.c_str(), title.c_str(),
            MB_OKCANCEL | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST | MB_DEFBUTTON1);
        if (state->is_closing()) return;
        state->shell.post_to_ui(
            [on_answer = std::move(on_answer), accepted = answer == IDOK] { on_answer(accepted); });
    });
}

void Win32Dialogs::choose_save_path(const std::string& proposed_name,
                                    std::function<void(SaveAnswer)> on_answer) {
    auto request = std::make_shared<SaveRequest>(std::move(on_answer));
    State* state = m_state.get();
    m_state->start(State::ThreadDialog{state, {}, {}},
                   [state, name = win32::to_wide(proposed_name), request]() mutable {
                       SaveAnswer answer = make_error("the save dialog could not start");
                       const HRESULT com = CoInitializeEx(
                           nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
                       if (SUCCEEDED(com)) {
                           answer = run_save_dialog(name);
                           CoUninitialize();
                       } else {
                           answer = win32::os_error(static_cast<DWORD>(com));
                       }
                       if (state->is_closing())
                           answer = make_error("the save dialog was closed without an answer");
                       state->shell.post_to_ui(
                           [request = std::move(request), answer = std::move(answer)]() mutable {
                               request->finish(std::move(answer));
                           });
                   });
}

}  // namespace murmelo::platform
