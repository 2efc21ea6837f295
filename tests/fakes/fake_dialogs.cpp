#include "fakes/fake_dialogs.h"

#include <utility>

namespace murmelo::fakes {

void FakeDialogs::show_message(const platform::MessageDialog& dialog,
                               std::function<void(bool accepted)> on_answer) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(dialog);
    m_pending.push_back({dialog, std::move(on_answer)});
}

namespace {
platform::Dialogs::SaveAnswer to_save_answer(
    const std::variant<std::filesystem::path, std::monostate, Error>& queued) {
    if (const auto* error = std::get_if<Error>(&queued)) return *error;
    if (const auto* path = std::get_if<std::filesystem::path>(&queued))
        return std::optional<std::filesystem::path>(*path);
    return std::optional<std::filesystem::path>();
}
}  // namespace

void FakeDialogs::choose_save_path(const std::string& proposed_name,
                                   std::function<void(SaveAnswer)> on_answer) {
    std::optional<SaveAnswer> answer;
    {
        std::lock_guard lock(m_mutex);
        m_proposed_names.push_back(proposed_name);
        if (m_save_answers.empty()) {
            m_open_saves.push_back(std::move(on_answer));
            return;
        }
        answer = to_save_answer(m_save_answers.front());
        m_save_answers.pop_front();
    }
    on_answer(std::move(*answer));
}

std::size_t FakeDialogs::open_saves() const {
    std::lock_guard lock(m_mutex);
    return m_open_saves.size();
}

bool FakeDialogs::answer_save(SaveAnswer answer) {
    std::function<void(SaveAnswer)> on_answer;
    {
        std::lock_guard lock(m_mutex);
        if (m_open_saves.empty()) return false;
        on_answer = std::move(m_open_saves.front());
        m_open_saves.pop_front();
    }
    on_answer(std::move(answer));
    return true;
}

std::vector<platform::MessageDialog> FakeDialogs::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::size_t FakeDialogs::pending_messages() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

bool FakeDialogs::answer_message(bool accepted) {
    std::function<void(bool)> on_answer;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty()) return false;
        on_answer = std::move(m_pending.front().on_answer);
        m_pending.pop_front();
    }
    if (on_answer) on_answer(accepted);
    return true;
}

void FakeDialogs::queue_save_path(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_save_answers.emplace_back(std::move(path));
}

void FakeDialogs::queue_save_cancel() {
    std::lock_guard lock(m_mutex);
    m_save_answers.emplace_back(std::monostate{});
}

void FakeDialogs::queue_save_error(std::string error) {
    std::lock_guard lock(m_mutex);
    m_save_answers.emplace_back(Error{std::move(error)});
}

std::vector<std::string> FakeDialogs::proposed_names() const {
    std::lock_guard lock(m_mutex);
    return m_proposed_names;
}

}  // namespace murmelo::fakes
