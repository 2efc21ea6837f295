#include "core/json.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/text.h"

namespace murmelo::json {

namespace {

using Json = nlohmann::json;

// SAX handler that builds the value itself, so duplicates and depth are caught in the
// same pass and parsing stops at the first offence.
class StrictBuilder {
public:
    explicit StrictBuilder(std::size_t max_depth) : m_max_depth(max_depth) {}

    bool null() { return add(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return add(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        return add(Json(value)) != nullptr;
    }
    bool string(Json::string_t& value) { return add(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        auto& members = m_open.back()->get_ref<Json::object_t&>();
        auto [it, inserted] = members.emplace(std::move(name), nullptr);
        if (!inserted) {
            m_error = "duplicate object member";
            return false;
        }
        m_member = &it->second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
        if (m_complete) {
            m_error = "unexpected data after the value";
        } else if (error.id == 406) {
            m_error = "number out of range";
        } else {
            m_error = "syntax error near byte " + std::to_string(position);
        }
        return false;
    }

    const std::string& error() const { return m_error; }
    Json take_root() { return std::move(m_root); }

private:
    // Places a value in the innermost open container (or as the root) and returns it.
    Json* add(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            m_complete = !m_root.is_structured();
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool open(Json::value_t type) {
        if (m_open.size() >= m_max_depth) {
            m_error = "nesting too deep";
            return false;
        }
        // Pointers stay valid: a parent only grows again after this child is closed.
        m_open.push_back(add(Json(type)));
        return true;
    }

    bool close() {
        m_open.pop_back();
        m_complete = m_open.empty();
        return true;
    }

    std::size_t m_max_depth;
    Json m_root;
    std::vector<Json*> m_open;
    Json* m_member = nullptr;
    bool m_complete = false;
    std::string m_error;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
    // nlohmann skips a leading byte-order mark silently; JSON text must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Error{"invalid JSON: byte-order mark"};
    }
    if (!text::is_valid_utf8(text)) {
        return Error{"invalid JSON: not valid UTF-8"};
    }
    // nlohmann's lexer takes a NUL byte for the end of input and would ignore what follows.
    // A raw NUL is never valid JSON text (inside strings it must be escaped).
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return Error{"invalid JSON: syntax error near byte " + std::to_string(nul + 1)};
    }
    try {
        StrictBuilder builder(max_depth);
        if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true,
                             false)) {
            return Error{"invalid JSON: " + builder.error()};
        }
        return builder.take_root();
    } catch (...) {
        return Error{"invalid JSON: could not parse"};
    }
}

namespace {

template <typename AnyJson>
Result<std::string> write_compact_text(const AnyJson& value) {
    try {
        return value.dump(-1, ' ', false, AnyJson::error_handler_t::strict);
    } catch (const typename AnyJson::type_error&) {
        return Error{"cannot write JSON: text is not valid UTF-8"};
    } catch (...) {
        return Error{"cannot write JSON"};
    }
}

}  // namespace

Result<std::string> write_compact(const Json& value) { return write_compact_text(value); }

Result<std::string> write_compact(const nlohmann::ordered_json& value) { return write_compact_text(value); }

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto& members = object.get_ref<const Json::object_t&>();
    const auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (member == nullptr || !member->is_string()) {
        return std::nullopt;
    }
    return member->get_ref<const std::string&>();
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (member == nullptr || !member->is_boolean()) {
        return std::nullopt;
    }
    return member->get<bool>();
}

std::optional<std::uint64_t> as_uint64(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::int64_t> get_int64(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (member == nullptr) {
        return std::nullopt;
    }
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) {
        return member->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> get_double(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (member == nullptr || !member->is_number()) {
        return std::nullopt;
    }
    return member->get<double>();
}

}  // namespace murmelo::json
