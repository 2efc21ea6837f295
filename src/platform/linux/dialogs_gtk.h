#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/dialogs.h"

namespace murmelo::platform {

// GTK dialogs that never run a nested main loop: answers arrive through the "response" signal.
// The save dialog asks before replacing a file with a question of its own, since GTK's built-in
// overwrite confirmation waits in gtk_dialog_run.
// Construct and destroy on the UI thread (it is remembered as the UI thread).
// Destroying the object closes its open dialogs without calling their message callbacks and
// answers open save dialogs with an error.
class GtkDialogs final : public Dialogs {
public:
    GtkDialogs();
    ~GtkDialogs() override;
    GtkDialogs(const GtkDialogs&) = delete;
    GtkDialogs& operator=(const GtkDialogs&) = delete;

    // On the UI thread. Any answer but the accept button (reject, Escape, closing) is false.
    void show_message(const MessageDialog& dialog,
                      std::function<void(bool accepted)> on_answer) override;
    // Any thread; the dialog runs on the UI thread and answers there.
    void choose_save_path(const std::string& proposed_name,
                          std::function<void(SaveAnswer)> on_answer) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace murmelo::platform
