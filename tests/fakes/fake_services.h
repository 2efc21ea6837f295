#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/data_protection.h"
#include "platform/deep_links.h"
#include "platform/dialogs.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/pointer_presses.h"
#include "platform/shortcuts.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

// Each fake records what took effect; a call failed by injection records nothing. Handlers
// are called without any of the fake's locks held, so they may call back into the fake.
namespace murmelo::fakes {

class FakeTrayMenuItem final : public platform::TrayMenuItem {
public:
    FakeTrayMenuItem(std::string id, bool enabled);

    Result<void> set_enabled(bool enabled) override;

    const std::string& id() const { return m_id; }
    bool enabled() const { return m_enabled.load(); }

private:
    std::string m_id;
    std::atomic<bool> m_enabled;
};

// One tray icon; a second create fails, as there is nothing to remove the first.
class FakeTray final : public platform::Tray {
public:
    Result<std::vector<std::pair<std::string, std::shared_ptr<platform::TrayMenuItem>>>> create(
        platform::TrayDescription description) override;

    bool created() const;
    // The description as given, handlers included.
    std::optional<platform::TrayDescription> description() const;
    std::shared_ptr<FakeTrayMenuItem> item(std::string_view id) const;
    std::optional<bool> item_enabled(std::string_view id) const;

    // Like the user: only an existing, enabled item can be clicked. False when nothing ran.
    bool click_menu(std::string_view id);
    bool send_icon_event(const platform::TrayIconEvent& event);

    void fail_create(std::optional<std::string> error);

private:
    mutable std::mutex m_mutex;
    std::optional<platform::TrayDescription> m_description;
    std::vector<std::shared_ptr<FakeTrayMenuItem>> m_items;
    std::optional<std::string> m_create_failure;
};

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
public:
    void set_handler(
        std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler) override;
    Result<void> register_shortcut(const platform::Shortcut& shortcut) override;
    Result<void> unregister_shortcut(const platform::Shortcut& shortcut) override;
    bool is_registered(const platform::Shortcut& shortcut) const override;

    std::vector<platform::Shortcut> registered() const;
    bool has_handler() const;
    // Delivers only registered shortcuts, as the system would. False when nothing ran.
    bool press(const platform::Shortcut& shortcut,
               platform::ShortcutState state = platform::ShortcutState::Pressed);
    void set_taken_by_other_program(const platform::Shortcut& shortcut, bool taken);

private:
    mutable std::mutex m_mutex;
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> m_handler;
    std::vector<platform::Shortcut> m_registered;
    std::vector<platform::Shortcut> m_taken;
};

class FakePointerPresses final : public platform::PointerPresses {
public:
    Result<void> watch(std::function<void(platform::PhysicalPosition)> handler) override;
    void unwatch() override;

    bool watching() const;
    // A press somewhere on the screen; false when nobody watches.
    bool press(platform::PhysicalPosition at);

private:
    mutable std::mutex m_mutex;
    std::function<void(platform::PhysicalPosition)> m_handler;
};

struct StartedProcess {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

class FakeOpener final : public platform::Opener {
public:
    Result<void> open_with_default_handler(std::string_view url) override;
    Result<void> start_process(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) override;
    bool is_regular_file(const std::filesystem::path& path) const override;
    std::vector<std::filesystem::path> chrome_candidates() const override;

    std::vector<std::string> opened_urls() const;
    std::vector<StartedProcess> started_processes() const;
    // Every start_process call, the refused ones included.
    std::vector<std::filesystem::path> start_attempts() const;

    void fail_open(std::optional<std::string> error);
    void fail_start(std::optional<std::string> error);
    void add_regular_file(std::filesystem::path path);
    void set_chrome_candidates(std::vector<std::filesystem::path> candidates);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened_urls;
    std::vector<StartedProcess> m_started;
    std::vector<std::filesystem::path> m_start_attempts;
    std::optional<std::string> m_open_failure;
    std::optional<std::string> m_start_failure;
    std::set<std::filesystem::path> m_regular_files;
    std::vector<std::filesystem::path> m_chrome_candidates;
};

// Message dialogs wait until the test answers them, oldest first. Save dialogs take the next
// queued answer; with none queued they fail, so a missing answer cannot hang a test.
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

struct ShownNotification {
    std::string title;
    std::string body;
    bool operator==(const ShownNotification&) const = default;
};

class FakeNotifications final : public platform::Notifications {
public:
    Result<void> show(const std::string& title, const std::string& body) override;

    std::vector<ShownNotification> shown() const;
    void fail(std::optional<std::string> error);

private:
    mutable std::mutex m_mutex;
    std::vector<ShownNotification> m_shown;
    std::optional<std::string> m_failure;
};

class FakeDeepLinks final : public platform::DeepLinks {
public:
    Result<void> register_scheme(const std::string& scheme) override;
    void set_handler(std::function<void(const std::vector<std::string>& urls)> handler) override;

    // One announcement of links, handed to the handler at once when one is set.
    void deliver(const std::vector<std::string>& urls) override;

    std::vector<std::string> registered_schemes() const;
    bool has_handler() const;
    // Every announcement, whether or not a handler was set.
    std::vector<std::vector<std::string>> delivered() const;
    void fail_register(std::optional<std::string> error);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_schemes;
    std::vector<std::vector<std::string>> m_delivered;
    std::function<void(const std::vector<std::string>&)> m_handler;
    std::optional<std::string> m_register_failure;
};

class FakeSingleInstance final : public platform::SingleInstance {
public:
    Result<platform::InstanceRole> acquire(
        const std::vector<std::string>& arguments,
        std::function<void(std::vector<std::string>)> on_second_launch) override;

    void set_role(platform::InstanceRole role);
    void fail(std::optional<std::string> error);
    int acquire_count() const;
    std::optional<std::vector<std::string>> acquired_arguments() const;  // of the last acquire
    // Another launch hands over its arguments; runs the handler only in the primary.
    bool second_launch(std::vector<std::string> arguments);

private:
    mutable std::mutex m_mutex;
    platform::InstanceRole m_role = platform::InstanceRole::Primary;
    std::optional<std::string> m_failure;
    int m_acquire_count = 0;
    std::optional<std::vector<std::string>> m_arguments;
    std::function<void(std::vector<std::string>)> m_on_second_launch;
};

// Sealed blobs start with the byte 0xFF, so like real ones they are never valid UTF-8, and
// carry the user id, so only the same user can unprotect them.
class FakeDataProtection final : public platform::DataProtection {
public:
    explicit FakeDataProtection(std::string user_id = "fake-user");

    Result<std::string> protect(std::string_view plain) override;
    Result<std::string> unprotect(std::string_view sealed) override;

    void fail_protect(std::optional<std::string> error);
    void fail_unprotect(std::optional<std::string> error);
    int protect_count() const;
    int unprotect_count() const;

private:
    std::string prefix() const;

    mutable std::mutex m_mutex;
    std::string m_user_id;
    std::optional<std::string> m_protect_failure;
    std::optional<std::string> m_unprotect_failure;
    int m_protect_count = 0;
    int m_unprotect_count = 0;
};

class FakeAppPaths final : public platform::AppPaths {
public:
    std::optional<std::filesystem::path> settings_dir() const override;
    std::optional<std::filesystem::path> log_dir() const override;
    std::optional<std::filesystem::path> data_dir() const override;

    void set_settings_dir(std::optional<std::filesystem::path> dir);
    void set_log_dir(std::optional<std::filesystem::path> dir);
    void set_data_dir(std::optional<std::filesystem::path> dir);

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_settings_dir;
    std::optional<std::filesystem::path> m_log_dir;
    std::optional<std::filesystem::path> m_data_dir;
};

}  // namespace murmelo::fakes
