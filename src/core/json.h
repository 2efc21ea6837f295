#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::json {

// Parses exactly one JSON value (RFC 8259) with surrounding JSON whitespace. Rejects what
// nlohmann would quietly accept or resolve: duplicate object members, a byte-order mark,
// invalid UTF-8 anywhere, nesting of arrays and objects deeper than `max_depth`.
Result<nlohmann::json> parse_strict(std::string_view text, std::size_t max_depth = 64);

// Compact text with non-ASCII written as raw UTF-8; fails when a string is not valid UTF-8.
Result<std::string> write_compact(const nlohmann::json& value);
// The same for a value whose object members keep the order they were added in.
Result<std::string> write_compact(const nlohmann::ordered_json& value);

// Member lookups for decoding argument objects and records. Each returns nothing when
// `object` is not an object, the member is missing, or it has another type.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);
std::optional<std::string> get_string(const nlohmann::json& object, std::string_view key);
std::optional<bool> get_bool(const nlohmann::json& object, std::string_view key);
// JSON integers only: 2.0 is a float and is refused, like any other wrong type.
std::optional<std::int64_t> get_int64(const nlohmann::json& object, std::string_view key);
// A JSON integer that fits an unsigned 64-bit value; floats and negative numbers give nothing.
std::optional<std::uint64_t> as_uint64(const nlohmann::json& value);
std::optional<double> get_double(const nlohmann::json& object, std::string_view key);

}  // namespace murmelo::json
