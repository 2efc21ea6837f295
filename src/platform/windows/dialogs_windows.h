#pragma once

#include <memory>
#include <string>

#include "platform/dialogs.h"
#include "platform/shell.h"

namespace murmelo::platform {

// MessageBoxW and the common save dialog (IFileSaveDialog). Both are modal loops that block
// their thread until answered, so each dialog runs on a thread of its own and its answer is
// posted to the UI thread. The message box's OK and Cancel buttons carry the dialog's labels.
// Destroying the object closes its open dialogs: message answers are dropped, open save dialogs
// answer with an error.
class Win32Dialogs final : public Dialogs {
public:
    explicit Win32Dialogs(Shell& shell);
    ~Win32Dialogs() override;
    Win32Dialogs(const Win32Dialogs&) = delete;
    Win32Dialogs& operator=(const Win32Dialogs&) = delete;

    // Any thread. Any answer but the accept button (reject, Escape, closing) is false, and so is
    // a message box that could not be shown.
    void show_message(const MessageDialog& dialog,
                      std::function<void(bool accepted)> on_answer) override;
    // Any thread. No title, no file-type filters, no starting folder: the proposed name only.
    void choose_save_path(const std::string& proposed_name,
                          std::function<void(SaveAnswer)> on_answer) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace murmelo::platform
