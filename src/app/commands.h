#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// A call's one answer. Copies share the channel: the first answer goes through and later ones are
// dropped; when the last copy goes without an answer (a post that was refused, a worker that
// ended), the call is answered with an error so the page's promise never hangs. Any thread.
class Responder {
public:
    using Sink = std::function<void(CommandResult)>;
    Responder() = default;
    template <typename F>
        requires std::is_invocable_v<F&, CommandResult>
    Responder(F sink) : m_channel(std::make_shared<Channel>(Sink(std::move(sink)))) {}

    // False when the call had been answered before.
    bool operator()(CommandResult result) const;

private:
    struct Channel {
        explicit Channel(Sink answer) : sink(std::move(answer)) {}
        ~Channel();
        std::mutex mutex;
        Sink sink;  // empty once answered
    };
    std::shared_ptr<Channel> m_channel;
};

// The kind of page a call comes from, decided once by the router from the calling document's
// address: the service itself (same origin as the base address), one of the program's own pages,
// or anything else a grant lets through (a preview or development origin).
enum class PageKind { Service, OwnPage, Other };

// Who is calling: the window the call came from and what its page is.
struct Caller {
    std::string window_label;
    PageKind page = PageKind::Other;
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

// Where a bound command starts: on the UI thread inside the router, on the task pool (quick
// work that never waits on another worker), on the blocking pool (network, a long wait), or on
// the settings thread, the one owner of the settings files (every command that reads or writes
// one, in call order). Whatever waits for the user does so by callback and holds no thread.
enum class RunsOn { Ui, Task, Blocking, Settings };

// What a call from anywhere but the service page answers.
enum class Refusal { None, Null, False, Zero, EmptyArray, NotAllowed };

// Who may call a command: the service page in the main window (anything else the grants let
// through gets the refusal), the main window whatever it shows, or the own page of one window.
struct Access {
    enum class From { ServicePage, MainWindow, OwnPage };
    From from = From::ServicePage;
    Refusal refusal = Refusal::NotAllowed;
    std::string_view window;  // OwnPage: the window's label

    static Access service_page(Refusal refusal) { return {From::ServicePage, refusal, {}}; }
    static Access main_window() { return {From::MainWindow, Refusal::None, {}}; }
    static Access own_page_of(std::string_view label) { return {From::OwnPage, Refusal::None, label}; }
};

// A command bound to its decoded arguments, ready to run; it answers through the responder.
using BoundCommand = std::function<void(App&, const Caller&, Responder)>;

// One row of the command table: the name, where it runs, who may call it, and how its argument
// object becomes a bound call (or the invalid-argument error).
struct CommandDefinition {
    std::string_view name;
    RunsOn runs_on;
    Access access;
    std::function<Result<BoundCommand>(const ArgReader&)> bind;
};

namespace detail {
// A handler either takes a responder last and answers when it is done, or returns its answer.
template <typename Handler, typename... Values>
void run_handler(const Handler& handler, App& app, const Caller& caller, Responder responder,
                 const Values&... values) {
    if constexpr (std::is_invocable_v<const Handler&, App&, const Caller&, const Values&..., Responder>)
        handler(app, caller, values..., std::move(responder));
    else
        responder(CommandResult(handler(app, caller, values...)));
}
}  // namespace detail

// Helpers that keep the table's rows short.
template <typename Handler>
CommandDefinition command(std::string_view name, RunsOn runs_on, Access access, Handler handler) {
    return {name, runs_on, access, [handler](const ArgReader&) -> Result<BoundCommand> {
                return BoundCommand([handler](App& app, const Caller& caller, Responder responder) {
                    detail::run_handler(handler, app, caller, std::move(responder));
                });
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
// handler takes the app, the caller, then the decoded values (and, when it answers later, the
// responder).
template <typename Decode, typename Handler>
CommandDefinition command(std::string_view name, RunsOn runs_on, Access access, Decode decode, Handler handler) {
    return {name, runs_on, access, [decode, handler](const ArgReader& reader) -> Result<BoundCommand> {
                auto args = decode(reader);
                if (!args)
                    return Error{args.error()};
                return BoundCommand(
                    [handler, args = std::move(*args)](App& app, const Caller& caller, Responder responder) {
                        std::apply(
                            [&](const auto&... values) {
                                detail::run_handler(handler, app, caller, std::move(responder), values...);
                            },
                            args);
                    });
            }};
}

using CommandTable = std::vector<CommandDefinition>;

// Every command the program knows, gathered from the feature areas.
CommandTable build_command_table();

const CommandDefinition* find_command(const CommandTable& table, std::string_view name);

}  // namespace murmelo::app
