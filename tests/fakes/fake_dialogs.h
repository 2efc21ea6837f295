#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.h"

namespace murmelo::fakes {

// Message dialogs wait until the test answers them, oldest first. Save dialogs take the next
// queued answer; with none queued they stay open until the test answers them.
class FakeDialogs final : public platform::Dialogs {
public:
    void show_message(const platform::MessageDialog& dialog,
                      std::function<void(bool accepted)> on_answer) override;
    // Answers at once from the queue below; with nothing queued the dialog stays open until
    // answer_save.
    void choose_save_path(const std::string& proposed_name,
                          std::function<void(SaveAnswer)> on_answer) override;

    std::vector<platform::MessageDialog> messages() const;  // every dialog shown
    std::size_t pending_messages() const;
    // Answers the oldest open message dialog; false when none is open.
    bool answer_message(bool accepted);

    void queue_save_path(std::filesystem::path path);
    void queue_save_cancel();
    void queue_save_error(std::string error);
    std::vector<std::string> proposed_names() const;
    std::size_t open_saves() const;
    // Answers the oldest open save dialog; false when none is open.
    bool answer_save(SaveAnswer answer);

private:
    struct PendingMessage {
        platform::MessageDialog dialog;
        std::function<void(bool)> on_answer;
    };
    using QueuedSave = std::variant<std::filesystem::path, std::monostate, Error>;

    mutable std::mutex m_mutex;
    std::vector<platform::MessageDialog> m_messages;
    std::deque<PendingMessage> m_pending;
    std::deque<QueuedSave> m_save_answers;
    std::deque<std::function<void(SaveAnswer)>> m_open_saves;
    std::vector<std::string> m_proposed_names;
};

}  // namespace murmelo::fakes
