#include "core/url.h"

#include <idn2.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmelo::url {

namespace {

constexpr int eof = -1;

// ---------------------------------------------------------------------------------------------
// Code point classes

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr int hex_value(int c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
    }
    return true;
}

// U+0000, tab, LF, CR, space and # / : < > ? @ [ \ ] ^ |
constexpr std::string_view forbidden_host_code_points("\0\t\n\r #/:<>?@[\\]^|", 17);

constexpr bool is_forbidden_host_code_point(int c) {
    return c >= 0 && c < 0x80 &&
           forbidden_host_code_points.find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr bool is_forbidden_domain_code_point(int c) {
    return is_forbidden_host_code_point(c) || (c >= 0x00 && c <= 0x1F) || c == '%' || c == 0x7F;
}

bool contains_forbidden_domain_code_point(std::string_view s) {
    for (char c : s) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Percent-encoding. Every set contains all non-ASCII bytes, so encoding the UTF-8 bytes of a code
// point one by one is the same as UTF-8 percent-encoding the code point.

enum EncodeSet : std::uint8_t {
    c0_control_set = 1 << 0,
    fragment_set = 1 << 1,
    query_set = 1 << 2,
    special_query_set = 1 << 3,
    path_set = 1 << 4,
    userinfo_set = 1 << 5,
    form_set = 1 << 6,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool c0 = c < 0x20 || c > 0x7E;
        const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        const bool special_query = query || c == '\'';
        const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                              (c >= '[' && c <= ']') || c == '|';
        const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
        const bool form = component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
        int bits = 0;
        if (c0) bits |= c0_control_set;
        if (fragment) bits |= fragment_set;
        if (query) bits |= query_set;
        if (special_query) bits |= special_query_set;
        if (path) bits |= path_set;
        if (userinfo) bits |= userinfo_set;
        if (form) bits |= form_set;
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(bits);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

void append_encoded(std::string& out, char c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (encode_table[byte] & set) {
        append_percent_encoded_byte(out, byte);
    } else {
        out += c;
    }
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) &&
            is_ascii_hex_digit(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The Encoding Standard's UTF-8 decoder: calls emit(code point) and reports each invalid sequence
// as U+FFFD. Returns false when it met an invalid sequence.
template <typename Emit>
bool decode_utf8(std::string_view s, Emit&& emit) {
    bool valid = true;
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (bytes_needed == 0) {
            if (byte < 0x80) {
                emit(static_cast<char32_t>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                valid = false;
                emit(U'\uFFFD');
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower = 0x80;
            upper = 0xBF;
            valid = false;
            emit(U'\uFFFD');
            --i;  // the byte starts the next sequence
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            emit(code_point);
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
        }
    }
    if (bytes_needed != 0) {
        valid = false;
        emit(U'\uFFFD');
    }
    return valid;
}

bool is_valid_utf8(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return decode_utf8(s, [](char32_t) {});
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    decode_utf8(s, [&out](char32_t cp) { append_utf8(out, cp); });
    return out;
}

std::u32string to_code_points(std::string_view valid_utf8) {
    std::u32string out;
    decode_utf8(valid_utf8, [&out](char32_t cp) { out += cp; });
    return out;
}

// ---------------------------------------------------------------------------------------------
// Punycode (RFC 3492), for the labels libidn2 is stricter about than UTS46.

constexpr char32_t puny_base = 36;
constexpr char32_t puny_tmin = 1;
constexpr char32_t puny_tmax = 26;
constexpr char32_t puny_skew = 38;
constexpr char32_t puny_damp = 700;
constexpr char32_t puny_initial_bias = 72;
constexpr char32_t puny_initial_n = 128;
constexpr char32_t puny_max = 0x7FFFFFFF;

char32_t puny_adapt(char32_t delta, char32_t num_points, bool first_time) {
    delta = first_time ? delta / puny_damp : delta / 2;
    delta += delta / num_points;
    char32_t k = 0;
    while (delta > ((puny_base - puny_tmin) * puny_tmax) / 2) {
        delta /= puny_base - puny_tmin;
        k += puny_base;
    }
    return k + (puny_base - puny_tmin + 1) * delta / (delta + puny_skew);
}

char32_t puny_threshold(char32_t k, char32_t bias) {
    if (k <= bias) return puny_tmin;
    if (k >= bias + puny_tmax) return puny_tmax;
    return k - bias;
}

char puny_digit(char32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::string> punycode_encode(const std::u32string& input) {
    std::string out;
    for (char32_t c : input) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    const auto basic = static_cast<char32_t>(out.size());
    char32_t handled = basic;
    if (basic > 0) out += '-';
    char32_t n = puny_initial_n;
    char32_t delta = 0;
    char32_t bias = puny_initial_bias;
    while (handled < input.size()) {
        char32_t m = puny_max;
        for (char32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        if (m - n > (puny_max - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta > puny_max) return std::nullopt;
            if (c != n) continue;
            char32_t q = delta;
            for (char32_t k = puny_base;; k += puny_base) {
                const char32_t t = puny_threshold(k, bias);
                if (q < t) break;
                out += puny_digit(t + (q - t) % (puny_base - t));
                q = (q - t) / (puny_base - t);
            }
            out += puny_digit(q);
            bias = puny_adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string out;
    const auto delimiter = input.rfind('-');
    if (delimiter != std::string_view::npos) {
        for (char c : input.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
            out += static_cast<char32_t>(c);
        }
        input.remove_prefix(delimiter + 1);
    }
    char32_t n = puny_initial_n;
    char32_t i = 0;
    char32_t bias = puny_initial_bias;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const char32_t old_i = i;
        char32_t w = 1;
        for (char32_t k = puny_base;; k += puny_base) {
            if (pos >= input.size()) return std::nullopt;
            const char c = input[pos++];
            char32_t digit = 0;
            if (c >= 'a' && c <= 'z') {
                digit = static_cast<char32_t>(c - 'a');
            } else if (c >= 'A' && c <= 'Z') {
                digit = static_cast<char32_t>(c - 'A');
            } else if (c >= '0' && c <= '9') {
                digit = static_cast<char32_t>(c - '0' + 26);
            } else {
                return std::nullopt;
            }
            if (digit > (puny_max - i) / w) return std::nullopt;
            i += digit * w;
            const char32_t t = puny_threshold(k, bias);
            if (digit < t) break;
            if (w > puny_max / (puny_base - t)) return std::nullopt;
            w *= puny_base - t;
        }
        const auto length = static_cast<char32_t>(out.size() + 1);
        bias = puny_adapt(i - old_i, length, old_i == 0);
        if (i / length > puny_max - n) return std::nullopt;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), n);
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// IDNA. libidn2 does the UTS46 mapping and normalisation, but after mapping it also applies
// IDNA2008 rules the WHATWG URL Standard does not want (symbols such as U+2603 are disallowed,
// CheckHyphens is always on, DNS lengths are enforced). When it fails for one of those reasons
// the labels are retried one by one, validating an unmappable label through libidn2's A-label
// path, which checks UTS46 validity only.

struct Idn2Free {
    void operator()(void* p) const { idn2_free(p); }
};

int idn2_lookup(const std::string& input, int flags, std::string& output) {
    std::uint8_t* raw = nullptr;
    const int rc =
        idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()), &raw, flags);
    const std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
    if (rc == IDN2_OK && owned) output.assign(reinterpret_cast<const char*>(owned.get()));
    return rc;
}

constexpr int idn2_flags = IDN2_NONTRANSITIONAL;

// Errors that come from IDNA2008 or from checks the URL Standard switches off, not from UTS46.
bool is_stricter_than_uts46(int rc) {
    switch (rc) {
        case IDN2_DISALLOWED:
        case IDN2_HYPHEN_STARTEND:
        case IDN2_2HYPHEN:
        case IDN2_CONTEXTO:
        case IDN2_CONTEXTO_NO_RULE:
        case IDN2_TOO_BIG_LABEL:
        case IDN2_TOO_BIG_DOMAIN:
            return true;
        default:
            return false;
    }
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
}

// label is lowercase.
bool has_ace_prefix(std::string_view label) { return label.substr(0, 4) == "xn--"; }

// Calls keep(label) for the labels of domain; false as soon as one is not kept.
template <typename Keep>
bool all_labels(std::string_view domain, Keep&& keep) {
    while (true) {
        const auto dot = domain.find('.');
        if (!keep(domain.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        domain.remove_prefix(dot + 1);
    }
}

// The A-label rules of UTS46 that libidn2 leaves out: the Punycode decodes to a label that is
// neither empty, nor all ASCII, nor itself prefixed "xn--".
std::optional<std::u32string> decode_a_label(std::string_view label) {
    auto decoded = punycode_decode(label.substr(4));
    if (!decoded || decoded->empty()) return std::nullopt;
    bool all_ascii = true;
    for (char32_t c : *decoded) all_ascii = all_ascii && c < 0x80;
    if (all_ascii) return std::nullopt;
    if (decoded->size() >= 4 && (*decoded)[0] == U'x' && (*decoded)[1] == U'n' &&
        (*decoded)[2] == U'-' && (*decoded)[3] == U'-') {
        return std::nullopt;
    }
    return decoded;
}

// UTS46 validity of a label that needs no more mapping. libidn2 judges it with its hyphens
// swapped for a digit, as it always applies the hyphen rules; an unchanged result shows that
// nothing needed mapping or normalising. If libidn2 still objects on IDNA2008 grounds, only its
// A-label check is left: code point statuses, NFC and leading combining marks, but not the bidi
// and joiner rules, so a joiner is then refused rather than let through unchecked.
bool is_valid_mapped_label(std::u32string label) {
    bool has_joiner = false;
    std::string utf8;
    for (char32_t& c : label) {
        if (c == U'-') c = U'0';
        has_joiner = has_joiner || c == U'\u200C' || c == U'\u200D';
        append_utf8(utf8, c);
    }
    const auto encoded = punycode_encode(label);
    if (!encoded) return false;
    const std::string a_label = "xn--" + *encoded;
    std::string ascii;
    const int rc = idn2_lookup(utf8, idn2_flags, ascii);
    if (rc == IDN2_OK) return ascii == a_label;
    if (!is_stricter_than_uts46(rc) || has_joiner) return false;
    return idn2_lookup(a_label, idn2_flags | IDN2_NO_ALABEL_ROUNDTRIP, ascii) == IDN2_OK;
}

// label is lowercase ASCII with the "xn--" prefix.
bool is_valid_a_label(std::string_view label) {
    const auto decoded = decode_a_label(label);
    if (!decoded) return false;
    std::string ignored;
    const int rc = idn2_lookup(std::string(label), idn2_flags, ignored);
    return rc == IDN2_OK || (is_stricter_than_uts46(rc) && is_valid_mapped_label(*decoded));
}

// UTS46 maps code point by code point, but libidn2 only maps inside a lookup, which fails for a
// lone combining mark or joiner and for symbols IDNA2008 disallows. Those stay as they are for
// the validity check to judge.
std::u32string map_label(const std::u32string& label) {
    std::u32string out;
    for (char32_t c : label) {
        if (c < 0x80) {
            out += static_cast<char32_t>(to_ascii_lower(static_cast<char>(c)));
            continue;
        }
        std::string single;
        append_utf8(single, c);
        std::string ascii;
        if (idn2_lookup(single, idn2_flags, ascii) != IDN2_OK) {
            out += c;
        } else if (has_ace_prefix(ascii)) {
            const auto decoded = punycode_decode(std::string_view(ascii).substr(4));
            out += decoded ? *decoded : std::u32string(1, c);
        } else {
            for (char a : ascii) out += static_cast<char32_t>(a);
        }
    }
    return out;
}

// A non-ASCII label, once libidn2 refused the whole domain on a rule stricter than UTS46.
std::optional<std::string> label_to_ascii(const std::string& label) {
    std::string ascii;
    const int rc = idn2_lookup(label, idn2_flags, ascii);
    if (rc == IDN2_OK) return ascii;
    if (!is_stricter_than_uts46(rc)) return std::nullopt;
    const std::u32string mapped = map_label(to_code_points(label));
    bool all_ascii = true;
    for (char32_t c : mapped) all_ascii = all_ascii && c < 0x80;
    if (all_ascii) {
        ascii.clear();
        for (char32_t c : mapped) ascii += static_cast<char>(c);
        if (has_ace_prefix(ascii) && !is_valid_a_label(ascii)) return std::nullopt;
        return ascii;
    }
    if (!is_valid_mapped_label(mapped)) return std::nullopt;
    auto encoded = punycode_encode(mapped);
    if (!encoded) return std::nullopt;
    return "xn--" + *encoded;
}

// Length of the full stop at s[i]: U+002E, or U+3002, U+FF0E and U+FF61, which UTS46 maps to it.
std::size_t dot_length_at(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    const std::string_view next = s.substr(i, 3);
    return next == "\xE3\x80\x82" || next == "\xEF\xBC\x8E" || next == "\xEF\xBD\xA1" ? 3 : 0;
}

std::optional<std::string> domain_to_ascii_by_label(std::string_view domain) {
    std::string out;
    std::string label;
    for (std::size_t i = 0; i <= domain.size();) {
        const std::size_t dot = i < domain.size() ? dot_length_at(domain, i) : 0;
        if (i < domain.size() && dot == 0) {
            label += domain[i++];
            continue;
        }
        if (is_ascii(label)) {
            const std::string lower = ascii_lowercase(label);
            if (has_ace_prefix(lower) && !is_valid_a_label(lower)) return std::nullopt;
            out += lower;
        } else {
            auto ascii = label_to_ascii(label);
            if (!ascii) return std::nullopt;
            out += *ascii;
        }
        if (i == domain.size()) break;
        out += '.';
        label.clear();
        i += dot;
    }
    return out;
}

// The URL Standard's "domain to ASCII" with beStrict false. domain is valid UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // ToASCII keeps ASCII code points (lowercased), so these would fail in the end anyway; checking
    // first also keeps NUL away from libidn2's C strings.
    if (contains_forbidden_domain_code_point(domain)) return std::nullopt;
    std::string result;
    if (is_ascii(domain)) {
        // Mapping ASCII is lowercasing; only A-labels need checking.
        result = ascii_lowercase(domain);
        const auto valid = [](std::string_view label) {
            return !has_ace_prefix(label) || is_valid_a_label(label);
        };
        if (!all_labels(result, valid)) return std::nullopt;
    } else {
        const int rc = idn2_lookup(std::string(domain), idn2_flags, result);
        if (rc == IDN2_OK) {
            // A-labels given in the input come back from libidn2 unchanged.
            const auto valid = [](std::string_view label) {
                return !has_ace_prefix(label) || decode_a_label(label).has_value();
            };
            if (!all_labels(result, valid)) return std::nullopt;
        } else {
            if (!is_stricter_than_uts46(rc)) return std::nullopt;
            auto by_label = domain_to_ascii_by_label(domain);
            if (!by_label) return std::nullopt;
            result = std::move(*by_label);
        }
    }
    if (result.empty() || contains_forbidden_domain_code_point(result)) return std::nullopt;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Hosts

// Values past 2^32 saturate: they fail the range checks whatever their exact size.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    if (input.empty()) return false;
    if (input.back() == '.') input.remove_suffix(1);
    const auto dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = input.find('.', start);
        parts.push_back(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = parse_ipv4_number(parts[i]);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const auto c_at = [&input](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : eof;
    };
    if (c_at(pointer) == ':') {
        if (c_at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (c_at(pointer) != eof) {
        if (piece_index == 8) return std::nullopt;
        if (c_at(pointer) == ':') {
            if (compress != -1) return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(c_at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c_at(pointer)));
            ++pointer;
            ++length;
        }
        if (c_at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c_at(pointer) != eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c_at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(c_at(pointer))) return std::nullopt;
                while (is_ascii_digit(c_at(pointer))) {
                    const int number = c_at(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                const auto index = static_cast<std::size_t>(piece_index);
                address[index] = static_cast<std::uint16_t>(address[index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c_at(pointer) == ':') {
            ++pointer;
            if (c_at(pointer) == eof) return std::nullopt;
        } else if (c_at(pointer) != eof) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    int longest = 1;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && address[static_cast<std::size_t>(end)] == 0) ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end == i ? i + 1 : end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        const std::uint16_t piece = address[static_cast<std::size_t>(i)];
        if (ignore0 && piece == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            out += digits[digit];
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
        append_encoded(out, c, c0_control_set);
    }
    return out;
}

// Returns the serialized host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    const std::string domain = percent_decode(input);
    // A decoding error would become U+FFFD, which ToASCII rejects.
    if (!is_valid_utf8(domain)) return std::nullopt;
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

// ---------------------------------------------------------------------------------------------
// Schemes

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
    for (const auto& special : special_schemes) {
        if (special.name == scheme) return &special;
    }
    return nullptr;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    const auto* special = find_special_scheme(scheme);
    return special ? special->default_port : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Windows drive letters

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// A list path kept serialized, see Record.
std::string_view first_path_segment(std::string_view path) {
    if (path.empty()) return {};
    const auto end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? end : end - 1);
}

// ---------------------------------------------------------------------------------------------
// The URL record while parsing. path holds an opaque path as it is, or a list path serialized
// ("/a/b"): every segment is preceded by '/', and segments never contain '/'.

struct Record {
    std::string scheme;
    bool special = false;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    void set_scheme(std::string_view name) {
        scheme = name;
        special = find_special_scheme(name) != nullptr;
    }

    void shorten_path() {
        const auto last = path.rfind('/');
        if (last == std::string::npos) return;
        if (scheme == "file" && last == 0 &&
            is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
            return;
        }
        path.erase(last);
    }
};

// The parts of a base URL the parser reads.
struct BaseView {
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    bool opaque_path = false;
    std::optional<std::string_view> query;
};

std::optional<std::string> to_owned(std::optional<std::string_view> s) {
    if (!s) return std::nullopt;
    return std::string(*s);
}

void strip_trailing_spaces(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// The basic URL parser without state override. input is valid UTF-8 with the leading and
// trailing C0 controls and spaces and all tabs and newlines removed; it is walked byte by byte.
std::optional<Record> basic_parse(std::string_view input, const BaseView* base) {
    Record url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < length ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                                    : eof;
    };
    const auto remaining_from = [&](std::ptrdiff_t i) {
        return i >= length ? std::string_view{} : input.substr(static_cast<std::size_t>(i));
    };
    const auto copy_authority_from_base = [&] {
        url.username = base->username;
        url.password = base->password;
        url.host = to_owned(base->host);
        url.port = base->port;
    };

    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer += to_ascii_lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.set_scheme(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (url.special) {
                        state = State::special_authority_slashes;
                    } else if (at(pointer + 1) == '/') {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                if (!base || (base->opaque_path && c != '#')) return std::nullopt;
                if (base->opaque_path) {
                    url.set_scheme(base->scheme);
                    url.path = base->path;
                    url.opaque_path = true;
                    url.query = to_owned(base->query);
                    url.fragment.emplace();
                    state = State::fragment;
                } else {
                    state = base->scheme == "file" ? State::file : State::relative;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && at(pointer + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                url.set_scheme(base->scheme);
                if (c == '/' || (url.special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    url.path = base->path;
                    url.query = to_owned(base->query);
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        url.shorten_path();
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                if (url.special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority_from_base();
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(pointer + 1) == '/') {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, b,
                                       userinfo_set);
                    }
                    buffer.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                           (url.special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !url.special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                           (url.special && c == '\\')) {
                    --pointer;
                    if (url.special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !url.special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == eof || c == '/' || c == '?' || c == '#' ||
                           (url.special && c == '\\')) {
                    if (!buffer.empty()) {
                        unsigned long port = 0;
                        for (char digit : buffer) {
                            port = port * 10 + static_cast<unsigned long>(digit - '0');
                            if (port > 0xFFFF) return std::nullopt;
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.scheme) == value) {
                            url.port.reset();
                        } else {
                            url.port = value;
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.set_scheme("file");
                url.host.emplace();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = to_owned(base->host);
                    url.path = base->path;
                    url.query = to_owned(base->query);
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(remaining_from(pointer))) {
                            url.shorten_path();
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = to_owned(base->host);
                        if (!starts_with_windows_drive_letter(remaining_from(pointer))) {
                            const auto first = first_path_segment(base->path);
                            if (is_normalized_windows_drive_letter(first)) {
                                url.path += '/';
                                url.path += first;
                            }
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The buffer is kept and becomes the first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host.emplace();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !url.special);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (url.special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (c == eof || c == '/' || (url.special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.special && c == '\\');
                    if (is_double_dot_segment(buffer)) {
                        url.shorten_path();
                        if (!slash) url.path += '/';
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) url.path += '/';
                    } else {
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path += '/';
                        url.path += buffer;
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<char>(c), path_set);
                }
                break;

            case State::opaque_path:
                // Spaces before the end of an opaque path are dropped so the serialization
                // parses back to the same URL.
                if (c == '?') {
                    strip_trailing_spaces(url.path);
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    strip_trailing_spaces(url.path);
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c == eof) {
                    strip_trailing_spaces(url.path);
                } else {
                    append_encoded(url.path, static_cast<char>(c), c0_control_set);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != eof) {
                    append_encoded(*url.query, static_cast<char>(c),
                                   url.special ? special_query_set : query_set);
                }
                break;

            case State::fragment:
                if (c != eof) append_encoded(*url.fragment, static_cast<char>(c), fragment_set);
                break;
        }
        if (pointer >= length) break;
    }
    return url;
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Url

class UrlBuilder {
public:
    static Url from_record(const Record& record) {
        Url url;
        std::string& href = url.m_href;
        href.reserve(record.scheme.size() + record.username.size() + record.password.size() +
                     (record.host ? record.host->size() : 0) + record.path.size() +
                     (record.query ? record.query->size() : 0) +
                     (record.fragment ? record.fragment->size() : 0) + 16);
        href += record.scheme;
        url.m_scheme_end = href.size();
        href += ':';
        if (record.host) {
            href += "//";
            url.m_username_start = href.size();
            href += record.username;
            url.m_username_end = href.size();
            url.m_password_start = url.m_password_end = href.size();
            if (!record.password.empty()) {
                href += ':';
                url.m_password_start = href.size();
                href += record.password;
                url.m_password_end = href.size();
            }
            if (!record.username.empty() || !record.password.empty()) href += '@';
            url.m_host_start = href.size();
            href += *record.host;
            url.m_host_end = href.size();
            if (record.port) {
                href += ':';
                href += std::to_string(*record.port);
            }
        } else {
            url.m_username_start = url.m_username_end = href.size();
            url.m_password_start = url.m_password_end = href.size();
            url.m_host_start = url.m_host_end = href.size();
            // Keeps a path starting with an empty segment from reading back as a host.
            if (!record.opaque_path && record.path.size() > 1 && record.path[0] == '/' &&
                record.path[1] == '/') {
                href += "/.";
            }
        }
        url.m_path_start = href.size();
        href += record.path;
        if (record.query) {
            url.m_query_start = href.size();
            href += '?';
            href += *record.query;
        }
        if (record.fragment) {
            url.m_fragment_start = href.size();
            href += '#';
            href += *record.fragment;
        }
        url.m_port = record.port;
        url.m_has_host = record.host.has_value();
        url.m_opaque_path = record.opaque_path;
        return url;
    }

    static BaseView base_view(const Url& url) {
        BaseView base;
        base.scheme = url.scheme();
        base.username = url.username();
        base.password = url.password();
        if (url.m_has_host) base.host = url.hostname();
        base.port = url.m_port;
        base.path = url.pathname();
        base.opaque_path = url.m_opaque_path;
        if (url.m_query_start != Url::npos) {
            base.query = url.view(url.m_query_start + 1, url.query_end());
        }
        return base;
    }
};

Result<Url> Url::parse(std::string_view input, const Url* base) {
    std::string storage;
    if (!is_valid_utf8(input)) {
        storage = replace_invalid_utf8(input);
        input = storage;
    }
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
    bool has_tab_or_newline = false;
    for (char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
    if (has_tab_or_newline) {
        std::string cleaned;
        cleaned.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) cleaned += c;
        }
        storage = std::move(cleaned);
        input = storage;
    }

    std::optional<BaseView> base_view;
    if (base) base_view = UrlBuilder::base_view(*base);
    auto record = basic_parse(input, base_view ? &*base_view : nullptr);
    if (!record) return Error{"invalid URL"};
    return UrlBuilder::from_record(*record);
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
    auto parsed_base = parse(base);
    if (!parsed_base) return Error{"invalid base URL"};
    return parse(input, &*parsed_base);
}

std::size_t Url::query_end() const {
    return m_fragment_start != npos ? m_fragment_start : m_href.size();
}

std::size_t Url::path_end() const { return m_query_start != npos ? m_query_start : query_end(); }

std::string_view Url::host() const {
    if (!m_has_host) return {};
    return view(m_host_start, m_path_start);
}

std::string_view Url::port() const {
    if (!m_port) return {};
    return view(m_host_end + 1, m_path_start);
}

std::optional<std::uint16_t> Url::effective_port() const {
    if (m_port) return m_port;
    return default_port(scheme());
}

std::string_view Url::search() const {
    if (m_query_start == npos) return {};
    const auto query = view(m_query_start, query_end());
    return query.size() == 1 ? std::string_view{} : query;
}

std::string_view Url::hash() const {
    if (m_fragment_start == npos) return {};
    const auto fragment = view(m_fragment_start, m_href.size());
    return fragment.size() == 1 ? std::string_view{} : fragment;
}

Origin Url::origin() const {
    const std::string_view name = scheme();
    if (name == "blob") {
        const auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https" ||
                      inner->scheme() == "file")) {
            return inner->origin();
        }
        return {};
    }
    if (name == "ftp" || name == "http" || name == "https" || name == "ws" || name == "wss") {
        return Origin{std::string(name), std::string(hostname()), m_port};
    }
    // file: included, the safe answer the standard suggests.
    return {};
}

// ---------------------------------------------------------------------------------------------
// Origin

std::string Origin::serialize() const {
    if (is_opaque()) return "null";
    std::string out = scheme + "://" + host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

bool Origin::same_origin(const Origin& other) const {
    if (is_opaque() || other.is_opaque()) return false;
    return scheme == other.scheme && host == other.host && port == other.port;
}

// ---------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded

namespace {

std::string decode_form_component(std::string_view bytes) {
    std::string plus_as_space(bytes);
    for (char& c : plus_as_space) {
        if (c == '+') c = ' ';
    }
    std::string decoded = percent_decode(plus_as_space);
    if (is_valid_utf8(decoded)) return decoded;
    return replace_invalid_utf8(decoded);
}

void append_form_component(std::string& out, std::string_view text) {
    std::string storage;
    if (!is_valid_utf8(text)) {
        storage = replace_invalid_utf8(text);
        text = storage;
    }
    for (char c : text) {
        if (c == ' ') {
            out += '+';
        } else {
            append_encoded(out, c, form_set);
        }
    }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
    FormPairs output;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        start = end + 1;
        if (sequence.empty()) continue;
        const auto equals = sequence.find('=');
        const std::string_view name = sequence.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : sequence.substr(equals + 1);
        output.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    return output;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
    std::string output;
    for (const auto& [name, value] : pairs) {
        if (!output.empty()) output += '&';
        append_form_component(output, name);
        output += '=';
        append_form_component(output, value);
    }
    return output;
}

}  // namespace murmelo::url
