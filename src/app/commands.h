#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/app_context.h"
#include "core/result.h"

namespace murmelo::app {

// A command's success value. Plain strings (large Base64 frames among them) travel as they are,
// so the shell can hand them to the page without building and escaping a JSON document.
// nlohmann::json writes object members sorted by name; records whose member order the page
// sees are made with `ordered` and keep the order they were built in.
class CommandValue {
public:
    CommandValue() : m_value(nlohmann::json(nullptr)) {}
    CommandValue(nlohmann::json value) : m_value(std::move(value)) {}
    static CommandValue string(std::string text) { return CommandValue(Tag{}, std::move(text)); }
    static CommandValue ordered(nlohmann::ordered_json value) {
        return CommandValue(Tag{}, std::move(value));
    }

    bool is_string() const { return std::holds_alternative<std::string>(m_value); }
    const std::string& as_string() const { return std::get<std::string>(m_value); }
    std::string take_string() && { return std::get<std::string>(std::move(m_value)); }
    // The value of a command that returned a plain nlohmann::json (neither `string` nor `ordered`).
    const nlohmann::json& as_json() const { return std::get<nlohmann::json>(m_value); }
    // The value as a JSON document (a string value becomes a JSON string; member order is lost).
    nlohmann::json to_json() const;
    // The compact JSON text the page receives, members in their order (a string value becomes a
    // JSON string); fails when a string is not valid UTF-8.
    Result<std::string> to_json_text() const;

private:
    struct Tag {};
    template <typename T>
    CommandValue(Tag, T value) : m_value(std::in_place_type<T>, std::move(value)) {}
    std::variant<nlohmann::json, nlohmann::ordered_json, std::string> m_value;
};

using CommandResult = Result<CommandValue>;
// Called exactly once per call, on whichever thread the command finished on.
using Responder = std::function<void(CommandResult)>;

// Who is calling: the window the call came from.
struct Caller {
    std::string window_label;
};

// Decodes the members of a command's argument object. Errors name the argument and the command.
class ArgReader {
public:
    ArgReader(std::string_view command, const nlohmann::json& args) : m_command(command), m_args(args) {}

    Result<std::string> string(std::string_view key) const;
    // "string or null": a missing member counts as null.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::uint64_t> unsigned_integer(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_unsigned_integer(std::string_view key) const;

private:
    Error invalid(std::string_view key, std::string_view expected) const;
    const nlohmann::json* member(std::string_view key) const;

    std::string_view m_command;
    const nlohmann::json& m_args;
};

enum class RunsOn { Ui, Task };

// A command bound to its decoded arguments, ready to run.
using BoundCommand = std::function<CommandResult(App&, const Caller&)>;

// One row of the command table: the name, where it runs, and how its argument object becomes a
// bound call (or the invalid-argument error).
struct CommandDefinition {
    std::string_view name;
    RunsOn runs_on;
    std::function<Result<BoundCommand>(const ArgReader&)> bind;
};

// Helpers that keep the table's rows short.
template <typename Handler>
CommandDefinition command(std::string_view name, RunsOn runs_on, Handler handler) {
    return {name, runs_on, [handler](const ArgReader&) -> Result<BoundCommand> {
                return BoundCommand([handler](App& app, const Caller& caller) { return handler(app, caller); });
            }};
}

// Collects decoded arguments in table order; the first failure is the one reported.
template <typename... T>
Result<std::tuple<T...>> arguments(Result<T>... parts) {
    std::optional<Error> failure;
    ((failure || parts.has_value() ? void() : void(failure = Error{parts.error()})), ...);
    if (failure)
        return *failure;
    return std::tuple<T...>(std::move(*parts)...);
}

// A command with arguments: `decode` returns Result<std::tuple<...>> (see `arguments`), and the
// handler takes the app, the caller and then the decoded values.
template <typename Decode, typename Handler>
CommandDefinition command(std::string_view name, RunsOn runs_on, Decode decode, Handler handler) {
    return {name, runs_on, [decode, handler](const ArgReader& reader) -> Result<BoundCommand> {
                auto args = decode(reader);
                if (!args)
                    return Error{args.error()};
                return BoundCommand([handler, args = std::move(*args)](App& app, const Caller& caller) {
                    return std::apply([&](const auto&... values) { return handler(app, caller, values...); }, args);
                });
            }};
}

using CommandTable = std::vector<CommandDefinition>;

// Every command the program knows, gathered from the feature areas.
CommandTable build_command_table();

const CommandDefinition* find_command(const CommandTable& table, std::string_view name);

}  // namespace murmelo::app
