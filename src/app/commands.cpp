#include "app/commands.h"

#include <algorithm>
#include <utility>

#include "app/attention.h"
#include "app/input.h"
#include "app/capture.h"
#include "app/lifecycle.h"
#include "app/minibar.h"
#include "app/links.h"
#include "app/control_session.h"
#include "app/prompt.h"
#include "app/remote_access.h"
#include "app/sign_in.h"
#include "core/json.h"
#include "app/trust.h"
#include "app/updates.h"
#include "app/vault.h"
#include "app/verification.h"

namespace murmelo::app {

nlohmann::json CommandValue::to_json() const {
    if (is_string())
        return nlohmann::json(as_string());
    if (const auto* ordered = std::get_if<nlohmann::ordered_json>(&m_value))
        return nlohmann::json(*ordered);
    return as_json();
}

Result<std::string> CommandValue::to_json_text() const {
    if (is_string())
        return json::write_compact(nlohmann::json(as_string()));
    if (const auto* ordered = std::get_if<nlohmann::ordered_json>(&m_value))
        return json::write_compact(*ordered);
    return json::write_compact(as_json());
}

bool Responder::operator()(CommandResult result) const {
    if (!m_channel)
        return false;
    Sink sink;
    {
        std::lock_guard lock(m_channel->mutex);
        sink = std::exchange(m_channel->sink, nullptr);
    }
    if (!sink)
        return false;
    sink(std::move(result));
    return true;
}

Responder::Channel::~Channel() {
    if (sink)
        sink(Error{"the command ended without an answer"});
}

const nlohmann::json* ArgReader::member(std::string_view key) const {
    if (!m_args.is_object())
        return nullptr;
    auto found = m_args.find(key);
    return found == m_args.end() ? nullptr : &*found;
}

Error ArgReader::invalid(std::string_view key, std::string_view expected) const {
    return Error{"invalid argument `" + std::string(key) + "` for command `" + std::string(m_command) +
                 "`: expected " + std::string(expected)};
}

Result<std::string> ArgReader::string(std::string_view key) const {
    const auto* value = member(key);
    if (!value || !value->is_string())
        return invalid(key, "a string");
    return value->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
    const auto* value = member(key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return invalid(key, "a string or null");
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> ArgReader::boolean(std::string_view key) const {
    const auto* value = member(key);
    if (!value || !value->is_boolean())
        return invalid(key, "a boolean");
    return value->get<bool>();
}

Result<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
    const auto* value = member(key);
    if (!value || value->is_null())
        return std::optional<bool>();
    if (!value->is_boolean())
        return invalid(key, "a boolean or null");
    return std::optional<bool>(value->get<bool>());
}


Result<std::uint64_t> ArgReader::unsigned_integer(std::string_view key) const {
    const auto* value = member(key);
    auto number = value ? json::as_uint64(*value) : std::nullopt;
    if (!number)
        return invalid(key, "a non-negative integer");
    return *number;
}

Result<std::optional<std::uint64_t>> ArgReader::optional_unsigned_integer(std::string_view key) const {
    const auto* value = member(key);
    if (!value || value->is_null())
        return std::optional<std::uint64_t>();
    auto number = json::as_uint64(*value);
    if (!number)
        return invalid(key, "a non-negative integer or null");
    return std::optional<std::uint64_t>(*number);
}

CommandTable build_command_table() {
    CommandTable table;
    for (auto area : {vault_commands, verification_commands, trust_commands, lifecycle_commands, sign_in_commands,
                      links_commands, minibar_commands, attention_commands, update_commands, prompt_commands,
                      control_session_commands, remote_access_commands, input_commands,
                      capture_commands}) {
        auto rows = area();
        table.insert(table.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return table;
}

const CommandDefinition* find_command(const CommandTable& table, std::string_view name) {
    auto found = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.name == name; });
    return found == table.end() ? nullptr : &*found;
}

}  // namespace murmelo::app
