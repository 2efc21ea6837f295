#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace murmelo::platform {

struct MessageDialog {
    std::string title;
    std::string message;
    std::string accept_label;
    std::string reject_label;
};

// Native dialogs. None of them blocks the UI thread.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the dialog and later calls on_answer on the UI thread with true for the accept button.
    virtual void show_message(const MessageDialog& dialog, std::function<void(bool accepted)> on_answer) = 0;
    // Shows the save dialog and later calls on_answer on the UI thread with the chosen path,
    // nullopt when cancelled, or an error. Nothing waits for the user meanwhile.
    using SaveAnswer = Result<std::optional<std::filesystem::path>>;
    virtual void choose_save_path(const std::string& proposed_name, std::function<void(SaveAnswer)> on_answer) = 0;
};

}  // namespace murmelo::platform
