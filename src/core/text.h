#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::text {

inline constexpr char32_t replacement_character = 0xFFFD;

// One step of UTF-8 decoding at a byte position.
struct DecodedCharacter {
    char32_t value;       // U+FFFD for an invalid sequence
    std::size_t length;   // bytes taken, at least 1
    bool valid;
};

// The one UTF-8 decoder (the Encoding Standard's): strict, so overlong forms, surrogates and
// values above U+10FFFF are invalid. An invalid sequence takes its maximal subpart, the longest
// start of a valid sequence (at least one byte), so each broken sequence reads as one U+FFFD.
// `pos` must be inside `text`.
DecodedCharacter decode_utf8_at(std::string_view text, std::size_t pos);

// The text's scalar values, each invalid sequence read as one U+FFFD.
std::u32string code_points(std::string_view text);

// The text with each invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t value);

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
