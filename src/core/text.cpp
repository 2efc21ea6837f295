#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace murmelo::text {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

struct CodeRange {
    char32_t first;
    char32_t last;
};

// General category Cf of UnicodeData.txt (Unicode 15.0); text_test checks it against the file.
constexpr CodeRange format_characters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

enum class Drop { Controls, ControlsAndFormat };

struct Kept {
    std::string text;
    bool only_white_space = true;
};

Kept keep_printable(std::string_view text, std::size_t limit, Drop drop) {
    Kept kept;
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size() && count < limit) {
        const DecodedCharacter decoded = decode_utf8_at(text, pos);
        const bool dropped = is_control(decoded.value) || (drop == Drop::ControlsAndFormat &&
                                                           is_format_character(decoded.value));
        if (!dropped) {
            if (decoded.valid) {
                kept.text.append(text.substr(pos, decoded.length));
            } else {
                append_utf8(kept.text, replacement_character);
            }
            if (!is_white_space(decoded.value)) {
                kept.only_white_space = false;
            }
            ++count;
        }
        // Every byte of a broken sequence counts as a character of its own here.
        pos += decoded.valid ? decoded.length : 1;
    }
    return kept;
}

}  // namespace

DecodedCharacter decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    std::uint32_t value = 0;
    // Bounds of the second byte; they exclude overlongs, surrogates and values above U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            lower = 0xA0;
        else if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0)
            lower = 0x90;
        else if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size())
            return {replacement_character, i, false};
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (byte < lower || byte > upper)
            return {replacement_character, i, false};
        lower = 0x80;
        upper = 0xBF;
        value = (value << 6) | (byte & 0x3Fu);
    }
    return {static_cast<char32_t>(value), length, true};
}

std::u32string code_points(std::string_view text) {
    std::u32string points;
    points.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedCharacter decoded = decode_utf8_at(text, pos);
        points += decoded.value;
        pos += decoded.length;
    }
    return points;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedCharacter decoded = decode_utf8_at(text, pos);
        if (decoded.valid)
            out.append(text.substr(pos, decoded.length));
        else
            append_utf8(out, replacement_character);
        pos += decoded.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool is_format_character(char32_t c) {
    const auto* end = std::end(format_characters);
    const auto* range =
        std::lower_bound(std::begin(format_characters), end, c,
                         [](const CodeRange& r, char32_t value) { return r.last < value; });
    return range != end && range->first <= c;
}

bool is_valid_utf8(std::string_view text) {
    // ASCII eight bytes at a time: replies carry frames of hundreds of kB of Base64.
    constexpr std::uint64_t high_bits = 0x8080808080808080U;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (word & high_bits)
            return count_scalar_values(text.substr(at)).has_value();
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80)
            return count_scalar_values(text.substr(at)).has_value();
    }
    return true;
}

std::optional<std::size_t> count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedCharacter decoded = decode_utf8_at(text, pos);
        if (!decoded.valid) {
            return std::nullopt;
        }
        pos += decoded.length;
        ++count;
    }
    return count;
}

std::string clean_peer_name(std::string_view name) {
    Kept kept = keep_printable(name, max_peer_name_length, Drop::ControlsAndFormat);
    if (kept.only_white_space) {
        return std::string(fallback_peer_name);
    }
    return std::move(kept.text);
}

std::string clean_text(std::string_view text, std::size_t limit) {
    return keep_printable(text, limit, Drop::Controls).text;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedCharacter c = decode_utf8_at(text, begin);
        if (!is_white_space(c.value)) {
            break;
        }
        begin += c.length;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        const DecodedCharacter c = decode_utf8_at(text, pos);
        pos += c.length;
        if (!is_white_space(c.value)) {
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace murmelo::text
