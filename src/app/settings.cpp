#include "app/settings.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "core/json.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

// Records are small and flat; a depth of 3 (array, object, value) is all a valid file needs.
constexpr std::size_t max_file_depth = 8;

std::optional<std::vector<nlohmann::json>> parse_array(std::string_view text) {
    auto parsed = json::parse_strict(text, max_file_depth);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    return parsed->get<std::vector<nlohmann::json>>();
}

// Throws on invalid UTF-8; the callers turn that into the "[]" fallback.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

template <typename Serialize>
std::string serialize_or_empty(Serialize&& serialize) {
    try {
        return serialize();
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

}  // namespace

std::optional<std::vector<Trusted>> parse_trusted(std::string_view text) {
    auto array = parse_array(text);
    if (!array)
        return std::nullopt;
    std::vector<Trusted> list;
    list.reserve(array->size());
    for (const auto& entry : *array) {
        auto id = json::get_string(entry, "id");
        auto name = json::get_string(entry, "name");
        if (!id || !name)
            return std::nullopt;
        list.push_back({std::move(*id), std::move(*name)});
    }
    return list;
}

std::optional<std::vector<RemoteSession>> parse_sessions(std::string_view text) {
    auto array = parse_array(text);
    if (!array)
        return std::nullopt;
    std::vector<RemoteSession> list;
    list.reserve(array->size());
    for (const auto& entry : *array) {
        auto name = json::get_string(entry, "name");
        const auto* start = json::find_member(entry, "start");
        if (!name || !start || !json::as_uint64(*start))
            return std::nullopt;
        RemoteSession session{std::move(*name), *json::as_uint64(*start), std::nullopt};
        if (const auto* end = json::find_member(entry, "end"); end && !end->is_null()) {
            auto value = json::as_uint64(*end);
            if (!value)
                return std::nullopt;
            session.end = *value;
        }
        list.push_back(std::move(session));
    }
    return list;
}

std::string serialize_trusted(const std::vector<Trusted>& list) {
    return serialize_or_empty([&] {
        std::string out = "[";
        for (const auto& entry : list) {
            if (out.size() > 1)
                out += ',';
            out += "{\"id\":" + quoted(entry.id) + ",\"name\":" + quoted(entry.name) + '}';
        }
        return out + ']';
    });
}

std::string serialize_sessions(const std::vector<RemoteSession>& list) {
    return serialize_or_empty([&] {
        std::string out = "[";
        for (const auto& entry : list) {
            if (out.size() > 1)
                out += ',';
            out += "{\"name\":" + quoted(entry.name) + ",\"start\":" + std::to_string(entry.start) +
                   ",\"end\":" + (entry.end ? std::to_string(*entry.end) : std::string("null")) + '}';
        }
        return out + ']';
    });
}

std::uint64_t parse_monitor_index(std::string_view text) {
    if (!text::is_valid_utf8(text))
        return 0;
    text = text::trim_white_space(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return 0;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::optional<std::filesystem::path> SettingsStore::settings_path(std::string_view file_name) const {
    if (!m_directory)
        return std::nullopt;
    return *m_directory / file_name;
}

Result<std::string> SettingsStore::read(std::string_view file_name) const {
    auto path = settings_path(file_name);
    if (!path)
        return Error{"no config dir"};
    return file_io::read_file(*path);
}

Result<void> SettingsStore::write(std::string_view file_name, std::string_view bytes) const {
    auto path = settings_path(file_name);
    if (!path)
        return Error{"no config dir"};
    // A failure here shows up as the write's own error.
    (void)file_io::create_directories(*m_directory);
    return file_io::write_file_atomically(*path, bytes);
}

void SettingsStore::remove(std::string_view file_name) const {
    if (auto path = settings_path(file_name))
        (void)file_io::remove_file(*path);
}

std::vector<Trusted> SettingsStore::load_trusted() const {
    auto text = read(settings_file::trusted);
    if (!text)
        return {};
    return parse_trusted(*text).value_or(std::vector<Trusted>{});
}

void SettingsStore::save_trusted(const std::vector<Trusted>& list) const {
    // Settings writes that fail are ignored: the list stays as it was on disk.
    (void)write(settings_file::trusted, serialize_trusted(list));
}

void SettingsStore::update_trusted(const std::function<void(std::vector<Trusted>&)>& change) const {
    auto list = load_trusted();
    change(list);
    save_trusted(list);
}

std::vector<RemoteSession> SettingsStore::load_sessions() const {
    auto text = read(settings_file::sessions);
    if (!text)
        return {};
    return parse_sessions(*text).value_or(std::vector<RemoteSession>{});
}

void SettingsStore::save_sessions(const std::vector<RemoteSession>& list) const {
    (void)write(settings_file::sessions, serialize_sessions(list));
}

void SettingsStore::update_sessions(const std::function<void(std::vector<RemoteSession>&)>& change) const {
    auto log = load_sessions();
    change(log);
    save_sessions(log);
}

bool SettingsStore::flag_is_set(std::string_view file_name) const {
    auto path = settings_path(file_name);
    if (!path)
        return false;
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(*path, error));
}

void SettingsStore::set_flag(std::string_view file_name, bool on) const {
    if (on)
        (void)write(file_name, "1");
    else
        remove(file_name);
}

std::uint64_t SettingsStore::read_default_monitor() const {
    auto text = read(settings_file::default_monitor);
    return text ? parse_monitor_index(*text) : 0;
}

}  // namespace murmelo::app
