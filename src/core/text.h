#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Number of Unicode scalar values, or nullopt when the text is not valid UTF-8.
std::optional<std::size_t> count_scalar_values(std::string_view text);

inline constexpr std::size_t max_peer_name_length = 80;
inline constexpr std::string_view fallback_peer_name = "Someone";

// Unicode general category Cf: bidirectional controls, zero-width characters, tags and the like.
bool is_format_character(char32_t c);

// Drops control characters (U+0000..U+001F, U+007F..U+009F) and format characters (so a name
// cannot reorder or hide its letters to pose as another), keeps at most 80 of the remaining
// characters, and falls back to "Someone" when nothing but White_Space is left. Invalid UTF-8
// bytes each count as one U+FFFD, so the result is always valid UTF-8.
std::string clean_peer_name(std::string_view name);

// The text without leading and trailing Unicode White_Space. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Drops control characters and keeps at most `limit` scalar values. No trimming, no fallback.
// Invalid bytes become U+FFFD as in clean_peer_name.
std::string clean_text(std::string_view text, std::size_t limit);

// A-Z become a-z; every other byte stays.
std::string ascii_lowercase(std::string_view text);

}  // namespace murmelo::text
