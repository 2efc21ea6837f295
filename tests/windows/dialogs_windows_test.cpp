#include "platform/windows/dialogs_windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/windows/win32_shell.h"
#include "platform/windows/win32_util.h"
#include "test_window.h"
#include "win32_test_support.h"

namespace murmelo::platform {
namespace {

// A visible dialog window of this process that the condition accepts.
HWND find_dialog(const std::function<bool(HWND)>& accept) {
    struct Search {
        const std::function<bool(HWND)>& accept;
        HWND found = nullptr;
    } search{accept};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
            wchar_t class_name[64] = {};
            GetClassNameW(window, class_name, 64);
            if (std::wstring(class_name) != L"#32770") return TRUE;  // the dialog class
            if (!wanted->accept(window)) return TRUE;
            wanted->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_dialog_titled(const std::wstring& title) {
    return find_dialog([&](HWND window) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        return title == text;
    });
}

HWND find_any_dialog() {
    return find_dialog([](HWND) { return true; });
}

std::wstring item_text(HWND dialog, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return text;
}

// The dialog's edit field that holds the text, if any.
HWND find_edit_holding(HWND dialog, const std::wstring& text) {
    struct Search {
        std::wstring text;
        HWND found = nullptr;
    } search{text};
    EnumChildWindows(
        dialog,
        [](HWND window, LPARAM data) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(data);
            wchar_t class_name[64] = {};
            GetClassNameW(window, class_name, 64);
            wchar_t content[512] = {};
            GetWindowTextW(window, content, 512);
            if (std::wstring(class_name) != L"Edit" || wanted->text != content) return TRUE;
            wanted->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::unique_ptr<Win32Shell> make_shell() {
    auto shell = Win32Shell::create(L"C:\\program.exe", {"program.exe"});
    EXPECT_TRUE(shell) << shell.error();
    return std::move(*shell);
}

TEST(Win32Dialogs, TheMessageBoxCarriesTheLabelsAndOnlyTheAcceptButtonAnswersTrue) {
    enum class Answer { Accept, Reject, Close };
    const struct {
        Answer answer;
        bool accepted;
    } cases[] = {{Answer::Accept, true}, {Answer::Reject, false}, {Answer::Close, false}};
    auto shell = make_shell();
    Win32Dialogs dialogs(*shell);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        std::optional<bool> accepted;
        bool answered_on_ui = false;
        dialogs.show_message(
            {"Talvora update", "Talvora 2.0 is ready.\n\nRestart now?", "Restart now", "Later"},
            [&](bool answer) {
                accepted = answer;
                answered_on_ui = shell->on_ui_thread();
            });
        HWND dialog = nullptr;
        // The UI thread keeps serving its messages while the dialog waits for the user.
        bool ui_ran = false;
        shell->post_to_ui([&] { ui_ran = true; });
        ASSERT_TRUE(testing::pump_until([&] {
            dialog = find_dialog_titled(L"Talvora update");
            return dialog && item_text(dialog, IDOK) == L"Restart now";
        })) << "no message box with the accept label";
        EXPECT_TRUE(ui_ran);
        EXPECT_EQ(item_text(dialog, IDCANCEL), L"Later");
        EXPECT_FALSE(accepted);
        if (c.answer == Answer::Accept) press(dialog, IDOK);
        if (c.answer == Answer::Reject) press(dialog, IDCANCEL);
        if (c.answer == Answer::Close) PostMessageW(dialog, WM_CLOSE, 0, 0);
        ASSERT_TRUE(testing::pump_until([&] { return accepted.has_value(); }));
        EXPECT_EQ(*accepted, c.accepted);
        EXPECT_TRUE(answered_on_ui);
    }
}

TEST(Win32Dialogs, TheSaveDialogProposesTheNameAndAnswersTheChosenPathOrNothingOnCancel) {
    testing::TempFolder folder;
    const std::filesystem::path chosen = folder.path() / L"r\xE9sum\xE9 2.txt";
    auto shell = make_shell();
    Win32Dialogs dialogs(*shell);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "save");
        std::optional<Dialogs::SaveAnswer> answer;
        bool answered_on_ui = false;
        dialogs.choose_save_path("notes 1.txt", [&](Dialogs::SaveAnswer result) {
            answer = std::move(result);
            answered_on_ui = shell->on_ui_thread();
        });
        HWND dialog = nullptr;
        HWND name_field = nullptr;
        ASSERT_TRUE(testing::pump_until([&] {
            dialog = find_dialog(
                [](HWND window) { return find_edit_holding(window, L"notes 1.txt") != nullptr; });
            name_field = dialog ? find_edit_holding(dialog, L"notes 1.txt") : nullptr;
            return name_field != nullptr;
        })) << "no save dialog holding the proposed name";
        if (cancel) {
            press(dialog, IDCANCEL);
        } else {
            SetWindowTextW(name_field, chosen.c_str());
            press(dialog, IDOK);
        }
        ASSERT_TRUE(testing::pump_until([&] { return answer.has_value(); }));
        EXPECT_TRUE(answered_on_ui);
        ASSERT_TRUE(*answer) << answer->error();
        if (cancel) {
            EXPECT_FALSE(answer->value().has_value());
        } else {
            ASSERT_TRUE(answer->value().has_value());
            EXPECT_EQ(answer->value()->wstring(), chosen.wstring());
        }
    }
}

TEST(Win32Dialogs, DestroyingTheDialogsClosesThemAndAnswersTheOpenSaveDialogWithAnError) {
    auto shell = make_shell();
    std::optional<Dialogs::SaveAnswer> saved;
    bool message_answered = false;
    {
        Win32Dialogs dialogs(*shell);
        dialogs.show_message({"Closing test", "text", "Yes", "No"},
                             [&](bool) { message_answered = true; });
        dialogs.choose_save_path("closing.txt",
                                 [&](Dialogs::SaveAnswer result) { saved = std::move(result); });
        ASSERT_TRUE(testing::pump_until([&] {
            return find_dialog_titled(L"Closing test") && find_dialog([](HWND window) {
                       return find_edit_holding(window, L"closing.txt") != nullptr;
                   });
        }));
    }
    ASSERT_TRUE(testing::pump_until([&] { return saved.has_value(); }));
    ASSERT_FALSE(*saved);
    EXPECT_EQ(saved->error(), "the save dialog was closed without an answer");
    EXPECT_FALSE(find_any_dialog());
    // Nothing else is waiting to arrive: a marker posted now runs after any stray answer.
    bool marker = false;
    shell->post_to_ui([&] { marker = true; });
    ASSERT_TRUE(testing::pump_until([&] { return marker; }));
    EXPECT_FALSE(message_answered);
}

}  // namespace
}  // namespace murmelo::platform
