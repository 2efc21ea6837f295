#include "fakes/fake_services.h"

#include <algorithm>

namespace murmelo::fakes {

// ---- tray

FakeTrayMenuItem::FakeTrayMenuItem(std::string id, bool enabled)
    : m_id(std::move(id)), m_enabled(enabled) {}

Result<void> FakeTrayMenuItem::set_enabled(bool enabled) {
    m_enabled.store(enabled);
    return {};
}

Result<std::vector<std::pair<std::string, std::shared_ptr<platform::TrayMenuItem>>>>
FakeTray::create(platform::TrayDescription description) {
    std::lock_guard lock(m_mutex);
    if (m_create_failure) return Error{*m_create_failure};
    if (m_description) return Error{"the tray icon already exists"};

    std::vector<std::pair<std::string, std::shared_ptr<platform::TrayMenuItem>>> items;
    for (const auto& entry : description.menu) {
        if (entry.id.empty()) continue;
        auto item = std::make_shared<FakeTrayMenuItem>(entry.id, entry.enabled);
        m_items.push_back(item);
        items.emplace_back(entry.id, std::move(item));
    }
    m_description = std::move(description);
    return items;
}

bool FakeTray::created() const {
    std::lock_guard lock(m_mutex);
    return m_description.has_value();
}

std::optional<platform::TrayDescription> FakeTray::description() const {
    std::lock_guard lock(m_mutex);
    return m_description;
}

std::shared_ptr<FakeTrayMenuItem> FakeTray::item(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items) {
        if (item->id() == id) return item;
    }
    return nullptr;
}

std::optional<bool> FakeTray::item_enabled(std::string_view id) const {
    auto found = item(id);
    if (!found) return std::nullopt;
    return found->enabled();
}

bool FakeTray::click_menu(std::string_view id) {
    auto found = item(id);
    if (!found || !found->enabled()) return false;
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_description->on_menu;
    }
    if (!handler) return false;
    handler(found->id());
    return true;
}

bool FakeTray::send_icon_event(const platform::TrayIconEvent& event) {
    std::function<void(const platform::TrayIconEvent&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_description) handler = m_description->on_icon;
    }
    if (!handler) return false;
    handler(event);
    return true;
}

void FakeTray::fail_create(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_create_failure = std::move(error);
}

// ---- global shortcuts

void FakeGlobalShortcuts::set_handler(
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

Result<void> FakeGlobalShortcuts::register_shortcut(const platform::Shortcut& shortcut) {
    std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_registered, shortcut) != m_registered.end()) {
        return Error{"the shortcut is already registered"};
    }
    if (std::ranges::find(m_taken, shortcut) != m_taken.end()) {
        return Error{"the shortcut is taken by another program"};
    }
    m_registered.push_back(shortcut);
    return {};
}

Result<void> FakeGlobalShortcuts::unregister_shortcut(const platform::Shortcut& shortcut) {
    std::lock_guard lock(m_mutex);
    auto it = std::ranges::find(m_registered, shortcut);
    if (it == m_registered.end()) return Error{"the shortcut is not registered"};
    m_registered.erase(it);
    return {};
}

bool FakeGlobalShortcuts::is_registered(const platform::Shortcut& shortcut) const {
    std::lock_guard lock(m_mutex);
    return std::ranges::find(m_registered, shortcut) != m_registered.end();
}

std::vector<platform::Shortcut> FakeGlobalShortcuts::registered() const {
    std::lock_guard lock(m_mutex);
    return m_registered;
}

bool FakeGlobalShortcuts::has_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

bool FakeGlobalShortcuts::press(const platform::Shortcut& shortcut, platform::ShortcutState state) {
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (std::ranges::find(m_registered, shortcut) == m_registered.end()) return false;
        handler = m_handler;
    }
    if (!handler) return false;
    handler(shortcut, state);
    return true;
}

void FakeGlobalShortcuts::set_taken_by_other_program(const platform::Shortcut& shortcut,
                                                     bool taken) {
    std::lock_guard lock(m_mutex);
    std::erase(m_taken, shortcut);
    if (taken) m_taken.push_back(shortcut);
}

// ---- opener

Result<void> FakeOpener::open_with_default_handler(std::string_view url) {
    std::lock_guard lock(m_mutex);
    if (m_open_failure) return Error{*m_open_failure};
    m_opened_urls.emplace_back(url);
    return {};
}

Result<void> FakeOpener::start_process(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments) {
    std::lock_guard lock(m_mutex);
    m_start_attempts.push_back(program);
    if (m_start_failure) return Error{*m_start_failure};
    m_started.push_back({program, arguments});
    return {};
}

bool FakeOpener::is_regular_file(const std::filesystem::path& path) const {
    std::lock_guard lock(m_mutex);
    return m_regular_files.contains(path);
}

std::vector<std::filesystem::path> FakeOpener::chrome_candidates() const {
    std::lock_guard lock(m_mutex);
    return m_chrome_candidates;
}

void FakeOpener::set_chrome_candidates(std::vector<std::filesystem::path> candidates) {
    std::lock_guard lock(m_mutex);
    m_chrome_candidates = std::move(candidates);
}

std::vector<std::string> FakeOpener::opened_urls() const {
    std::lock_guard lock(m_mutex);
    return m_opened_urls;
}

std::vector<StartedProcess> FakeOpener::started_processes() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

std::vector<std::filesystem::path> FakeOpener::start_attempts() const {
    std::lock_guard lock(m_mutex);
    return m_start_attempts;
}

void FakeOpener::fail_open(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_open_failure = std::move(error);
}

void FakeOpener::fail_start(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_start_failure = std::move(error);
}

void FakeOpener::add_regular_file(std::filesystem::path path) {
    std::lock_guard lock(m_mutex);
    m_regular_files.insert(std::move(path));
}

// ---- dialogs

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

// ---- notifications

Result<void> FakeNotifications::show(const std::string& title, const std::string& body) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return Error{*m_failure};
    m_shown.push_back({title, body});
    return {};
}

std::vector<ShownNotification> FakeNotifications::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

void FakeNotifications::fail(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

// ---- deep links

Result<void> FakeDeepLinks::register_scheme(const std::string& scheme) {
    std::lock_guard lock(m_mutex);
    if (m_register_failure) return Error{*m_register_failure};
    m_schemes.push_back(scheme);
    return {};
}

void FakeDeepLinks::set_handler(std::function<void(const std::vector<std::string>& urls)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<std::string> FakeDeepLinks::registered_schemes() const {
    std::lock_guard lock(m_mutex);
    return m_schemes;
}

bool FakeDeepLinks::has_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

void FakeDeepLinks::deliver(const std::vector<std::string>& urls) {
    std::function<void(const std::vector<std::string>&)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_delivered.push_back(urls);
        handler = m_handler;
    }
    if (handler) handler(urls);
}

std::vector<std::vector<std::string>> FakeDeepLinks::delivered() const {
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

void FakeDeepLinks::fail_register(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_register_failure = std::move(error);
}

// ---- single instance

Result<platform::InstanceRole> FakeSingleInstance::acquire(
    const std::vector<std::string>& arguments,
    std::function<void(std::vector<std::string>)> on_second_launch) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return Error{*m_failure};
    ++m_acquire_count;
    m_arguments = arguments;
    if (m_role == platform::InstanceRole::Primary) m_on_second_launch = std::move(on_second_launch);
    return m_role;
}

void FakeSingleInstance::set_role(platform::InstanceRole role) {
    std::lock_guard lock(m_mutex);
    m_role = role;
}

void FakeSingleInstance::fail(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

int FakeSingleInstance::acquire_count() const {
    std::lock_guard lock(m_mutex);
    return m_acquire_count;
}

std::optional<std::vector<std::string>> FakeSingleInstance::acquired_arguments() const {
    std::lock_guard lock(m_mutex);
    return m_arguments;
}

bool FakeSingleInstance::second_launch(std::vector<std::string> arguments) {
    std::function<void(std::vector<std::string>)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_on_second_launch;
    }
    if (!handler) return false;
    handler(std::move(arguments));
    return true;
}

// ---- data protection

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

FakeDataProtection::FakeDataProtection(std::string user_id) : m_user_id(std::move(user_id)) {}

std::string FakeDataProtection::prefix() const {
    // Two literals: "\xFFF..." would read as one long hex escape.
    return std::string(
               "\xFF"
               "FAKEDP:") +
           m_user_id + ":";
}

Result<std::string> FakeDataProtection::protect(std::string_view plain) {
    std::lock_guard lock(m_mutex);
    if (m_protect_failure) return Error{*m_protect_failure};
    ++m_protect_count;
    std::string sealed = prefix();
    for (char c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        sealed += kHexDigits[byte >> 4];
        sealed += kHexDigits[byte & 0x0F];
    }
    return sealed;
}

Result<std::string> FakeDataProtection::unprotect(std::string_view sealed) {
    std::lock_guard lock(m_mutex);
    if (m_unprotect_failure) return Error{*m_unprotect_failure};
    ++m_unprotect_count;
    const std::string expected = prefix();
    const Error refused{"the data cannot be unprotected by this user"};
    if (!sealed.starts_with(expected)) return refused;
    const std::string_view hex = sealed.substr(expected.size());
    if (hex.size() % 2 != 0) return refused;
    std::string plain;
    plain.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]);
        const int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) return refused;
        plain += static_cast<char>(static_cast<unsigned char>(high * 16 + low));
    }
    return plain;
}

void FakeDataProtection::fail_protect(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_protect_failure = std::move(error);
}

void FakeDataProtection::fail_unprotect(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_unprotect_failure = std::move(error);
}

int FakeDataProtection::protect_count() const {
    std::lock_guard lock(m_mutex);
    return m_protect_count;
}

int FakeDataProtection::unprotect_count() const {
    std::lock_guard lock(m_mutex);
    return m_unprotect_count;
}

// ---- application paths

std::optional<std::filesystem::path> FakeAppPaths::settings_dir() const {
    std::lock_guard lock(m_mutex);
    return m_settings_dir;
}

std::optional<std::filesystem::path> FakeAppPaths::log_dir() const {
    std::lock_guard lock(m_mutex);
    return m_log_dir;
}

std::optional<std::filesystem::path> FakeAppPaths::data_dir() const {
    std::lock_guard lock(m_mutex);
    return m_data_dir;
}

void FakeAppPaths::set_settings_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_mutex);
    m_settings_dir = std::move(dir);
}

void FakeAppPaths::set_log_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_mutex);
    m_log_dir = std::move(dir);
}

void FakeAppPaths::set_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(m_mutex);
    m_data_dir = std::move(dir);
}

// ---- pointer presses

Result<void> FakePointerPresses::watch(std::function<void(platform::PhysicalPosition)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    return {};
}

void FakePointerPresses::unwatch() {
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
}

bool FakePointerPresses::watching() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

bool FakePointerPresses::press(platform::PhysicalPosition at) {
    std::function<void(platform::PhysicalPosition)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler) return false;
    handler(at);
    return true;
}

}  // namespace murmelo::fakes
