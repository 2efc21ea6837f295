#include "core/url.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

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
// Punycode (RFC 3492)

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
// IDNA: UTS 46 processing the way the URL Standard asks for it. Nontransitional (ß and the
// joiners stay), CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. The tables come from the Unicode data, folded for exactly these flags.

struct IdnaRange {
    char32_t first;
    char32_t last;
    std::uint8_t status;   // IdnaStatus
    std::uint32_t offset;  // of the mapping in idna_mapping_pool
    std::uint8_t length;
};

enum IdnaStatus : std::uint8_t {
    idna_valid = 0,
    idna_ignored = 1,
    idna_mapped = 2,
    idna_disallowed = 3
};

struct PropertyRange {
    char32_t first;
    char32_t last;
    std::uint8_t value;
};

struct Decomposition {
    char32_t code_point;
    std::uint32_t offset;  // in decomposition_pool
    std::uint8_t length;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};

enum BidiClass : std::uint8_t {
    bidi_l,
    bidi_r,
    bidi_al,
    bidi_an,
    bidi_en,
    bidi_es,
    bidi_cs,
    bidi_et,
    bidi_on,
    bidi_bn,
    bidi_nsm,
    bidi_other,
};

enum JoiningType : std::uint8_t {
    joining_none,
    joining_causing,
    joining_dual,
    joining_left,
    joining_right,
    joining_transparent,
};

#include "core/idna_tables.inc"

// The range of a sorted table that holds c, or null.
template <typename Range, std::size_t N>
const Range* find_range(const Range (&table)[N], char32_t c) {
    const Range* it =
        std::upper_bound(std::begin(table), std::end(table), c,
                         [](char32_t value, const Range& r) { return value < r.first; });
    if (it == std::begin(table)) return nullptr;
    --it;
    return c <= it->last ? it : nullptr;
}

template <std::size_t N>
std::uint8_t property(const PropertyRange (&table)[N], char32_t c, std::uint8_t fallback = 0) {
    const PropertyRange* range = find_range(table, c);
    return range ? range->value : fallback;
}

std::uint8_t combining_class(char32_t c) { return property(combining_classes, c); }
bool is_combining_mark(char32_t c) { return property(combining_marks, c) != 0; }
BidiClass bidi_class(char32_t c) {
    return static_cast<BidiClass>(property(bidi_classes, c, bidi_l));
}
JoiningType joining_type(char32_t c) {
    return static_cast<JoiningType>(property(joining_types, c));
}

IdnaStatus idna_status(char32_t c) {
    const IdnaRange* range = find_range(idna_ranges, c);
    return range ? static_cast<IdnaStatus>(range->status) : idna_disallowed;
}

// Step 1 of the processing: each code point mapped, ignored or kept; nothing for a disallowed one.
std::optional<std::u32string> idna_map(const std::u32string& input) {
    std::u32string out;
    out.reserve(input.size());
    for (char32_t c : input) {
        const IdnaRange* range = find_range(idna_ranges, c);
        if (!range || range->status == idna_disallowed) return std::nullopt;
        if (range->status == idna_valid) {
            out += c;
        } else if (range->status == idna_mapped) {
            out.append(idna_mapping_pool + range->offset, range->length);
        }
    }
    return out;
}

// Normalization Form C.

constexpr char32_t hangul_s_base = 0xAC00;
constexpr char32_t hangul_l_base = 0x1100;
constexpr char32_t hangul_v_base = 0x1161;
constexpr char32_t hangul_t_base = 0x11A7;
constexpr char32_t hangul_l_count = 19;
constexpr char32_t hangul_v_count = 21;
constexpr char32_t hangul_t_count = 28;
constexpr char32_t hangul_n_count = hangul_v_count * hangul_t_count;
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n_count;

void append_decomposed(std::u32string& out, char32_t c) {
    if (c >= hangul_s_base && c < hangul_s_base + hangul_s_count) {
        const char32_t index = c - hangul_s_base;
        out += hangul_l_base + index / hangul_n_count;
        out += hangul_v_base + (index % hangul_n_count) / hangul_t_count;
        if (index % hangul_t_count != 0) out += hangul_t_base + index % hangul_t_count;
        return;
    }
    const Decomposition* it = std::lower_bound(
        std::begin(canonical_decompositions), std::end(canonical_decompositions), c,
        [](const Decomposition& d, char32_t value) { return d.code_point < value; });
    if (it != std::end(canonical_decompositions) && it->code_point == c) {
        out.append(decomposition_pool + it->offset, it->length);
    } else {
        out += c;
    }
}

char32_t compose_pair(char32_t a, char32_t b) {
    if (a >= hangul_l_base && a < hangul_l_base + hangul_l_count && b >= hangul_v_base &&
        b < hangul_v_base + hangul_v_count) {
        return hangul_s_base +
               ((a - hangul_l_base) * hangul_v_count + (b - hangul_v_base)) * hangul_t_count;
    }
    if (a >= hangul_s_base && a < hangul_s_base + hangul_s_count &&
        (a - hangul_s_base) % hangul_t_count == 0 && b > hangul_t_base &&
        b < hangul_t_base + hangul_t_count) {
        return a + (b - hangul_t_base);
    }
    const Composition* it = std::lower_bound(
        std::begin(canonical_compositions), std::end(canonical_compositions), std::pair(a, b),
        [](const Composition& c, std::pair<char32_t, char32_t> value) {
            return std::pair(c.first, c.second) < value;
        });
    if (it != std::end(canonical_compositions) && it->first == a && it->second == b) {
        return it->composite;
    }
    return 0;
}

std::u32string nfc(const std::u32string& input) {
    std::u32string decomposed;
    decomposed.reserve(input.size());
    for (char32_t c : input) append_decomposed(decomposed, c);
    // Canonical ordering: marks between two starters sorted by combining class, stably.
    for (std::size_t i = 1; i < decomposed.size(); ++i) {
        const std::uint8_t cc = combining_class(decomposed[i]);
        if (cc == 0) continue;
        for (std::size_t j = i; j > 0; --j) {
            const std::uint8_t before = combining_class(decomposed[j - 1]);
            if (before == 0 || before <= cc) break;
            std::swap(decomposed[j - 1], decomposed[j]);
        }
    }
    std::u32string out;
    out.reserve(decomposed.size());
    std::size_t starter = std::u32string::npos;
    for (char32_t c : decomposed) {
        const std::uint8_t cc = combining_class(c);
        if (starter != std::u32string::npos) {
            // A code point between the starter and c blocks c when its class is 0 or not lower.
            const bool adjacent = starter == out.size() - 1;
            const std::uint8_t last = combining_class(out.back());
            if (adjacent || (last != 0 && last < cc)) {
                if (const char32_t composite = compose_pair(out[starter], c)) {
                    out[starter] = composite;
                    continue;
                }
            }
        }
        if (cc == 0) starter = out.size();
        out += c;
    }
    return out;
}

// Validity.

constexpr std::uint8_t virama_class = 9;

// CONTEXTJ: a zero width non-joiner after a virama or inside a cursive join, a zero width joiner
// after a virama.
bool joiners_allowed(const std::u32string& label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != U'\u200C' && label[i] != U'\u200D') continue;
        if (i > 0 && combining_class(label[i - 1]) == virama_class) continue;
        if (label[i] == U'\u200D') return false;
        std::size_t before = i;
        while (before > 0 && joining_type(label[before - 1]) == joining_transparent) --before;
        if (before == 0) return false;
        const JoiningType left = joining_type(label[before - 1]);
        if (left != joining_left && left != joining_dual) return false;
        std::size_t after = i + 1;
        while (after < label.size() && joining_type(label[after]) == joining_transparent) ++after;
        if (after == label.size()) return false;
        const JoiningType right = joining_type(label[after]);
        if (right != joining_right && right != joining_dual) return false;
    }
    return true;
}

bool is_rtl_label(const std::u32string& label) {
    for (char32_t c : label) {
        const BidiClass b = bidi_class(c);
        if (b == bidi_r || b == bidi_al || b == bidi_an) return true;
    }
    return false;
}

// The six conditions of the Bidi Rule for a label of a domain that has a right-to-left label.
bool satisfies_bidi_rule(const std::u32string& label) {
    if (label.empty()) return true;
    const BidiClass first = bidi_class(label.front());
    if (first != bidi_l && first != bidi_r && first != bidi_al) return false;
    const bool rtl = first != bidi_l;
    std::size_t end = label.size();
    while (end > 0 && bidi_class(label[end - 1]) == bidi_nsm) --end;
    if (end == 0) return false;
    const BidiClass last = bidi_class(label[end - 1]);
    if (rtl ? (last != bidi_r && last != bidi_al && last != bidi_en && last != bidi_an)
            : (last != bidi_l && last != bidi_en)) {
        return false;
    }
    bool has_en = false;
    bool has_an = false;
    for (char32_t c : label) {
        const BidiClass b = bidi_class(c);
        switch (b) {
            case bidi_r:
            case bidi_al:
            case bidi_an:
                if (!rtl) return false;
                break;
            case bidi_l:
                if (rtl) return false;
                break;
            case bidi_en:
            case bidi_es:
            case bidi_cs:
            case bidi_et:
            case bidi_on:
            case bidi_bn:
            case bidi_nsm:
                break;
            case bidi_other:
                return false;
        }
        has_en = has_en || b == bidi_en;
        has_an = has_an || b == bidi_an;
    }
    return !(rtl && has_en && has_an);
}

// The validity criteria that do not depend on the other labels. decoded marks a label that came
// from Punycode, which no mapping or normalisation has touched.
bool is_valid_label(const std::u32string& label, bool decoded) {
    if (label.empty()) return true;
    if (decoded) {
        if (nfc(label) != label) return false;
        for (char32_t c : label) {
            if (idna_status(c) != idna_valid) return false;
        }
    }
    if (is_combining_mark(label.front())) return false;
    return joiners_allowed(label);
}

bool starts_with_ace_prefix(const std::u32string& label) {
    return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' &&
           label[3] == U'-';
}

bool is_ascii(std::u32string_view s) {
    for (char32_t c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// An A-label's Unicode form: Punycode that decodes to something neither empty, nor all ASCII,
// nor itself an A-label.
std::optional<std::u32string> decode_a_label(const std::u32string& label) {
    if (!is_ascii(label)) return std::nullopt;
    std::string ascii;
    for (std::size_t i = 4; i < label.size(); ++i) ascii += static_cast<char>(label[i]);
    auto decoded = punycode_decode(ascii);
    if (!decoded || decoded->empty() || is_ascii(*decoded) || starts_with_ace_prefix(*decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
}

// The URL Standard's fast path: ASCII without an A-label only needs lowercasing.
bool needs_idna_processing(std::string_view domain) {
    if (!is_ascii(domain)) return true;
    while (true) {
        const auto dot = domain.find('.');
        if (equals_ignoring_ascii_case(domain.substr(0, 4), "xn--")) return true;
        if (dot == std::string_view::npos) return false;
        domain.remove_prefix(dot + 1);
    }
}

// UTS 46 ToASCII. domain is valid UTF-8.
std::optional<std::string> idna_to_ascii(std::string_view domain) {
    const auto mapped = idna_map(text::code_points(domain));
    if (!mapped) return std::nullopt;
    const std::u32string normalized = nfc(*mapped);

    std::vector<std::u32string> labels;
    std::vector<bool> decoded;
    for (std::size_t start = 0;;) {
        const std::size_t dot = normalized.find(U'.', start);
        std::u32string label = normalized.substr(start, dot - start);
        const bool is_a_label = starts_with_ace_prefix(label);
        if (is_a_label) {
            auto unicode = decode_a_label(label);
            if (!unicode) return std::nullopt;
            label = std::move(*unicode);
        }
        if (!is_valid_label(label, is_a_label)) return std::nullopt;
        labels.push_back(std::move(label));
        decoded.push_back(is_a_label);
        if (dot == std::u32string::npos) break;
        start = dot + 1;
    }

    bool bidi_domain = false;
    for (const auto& label : labels) bidi_domain = bidi_domain || is_rtl_label(label);

    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::u32string& label = labels[i];
        if (bidi_domain && !satisfies_bidi_rule(label)) return std::nullopt;
        if (i > 0) out += '.';
        if (is_ascii(label)) {
            for (char32_t c : label) out += static_cast<char>(c);
        } else {
            const auto encoded = punycode_encode(label);
            if (!encoded) return std::nullopt;
            out += "xn--" + *encoded;
        }
    }
    return out;
}

// The URL Standard's "domain to ASCII" with beStrict false. domain is valid UTF-8.
std::optional<std::string> valid_utf8_domain_to_ascii(std::string_view domain) {
    std::optional<std::string> result;
    if (needs_idna_processing(domain)) {
        result = idna_to_ascii(domain);
    } else {
        result = ascii_lowercase(domain);
    }
    if (!result || result->empty() || contains_forbidden_domain_code_point(*result)) {
        return std::nullopt;
    }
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
    if (!text::is_valid_utf8(domain)) return std::nullopt;
    auto ascii_domain = valid_utf8_domain_to_ascii(domain);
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
    if (!text::is_valid_utf8(input)) {
        storage = text::replace_invalid_utf8(input);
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
    if (text::is_valid_utf8(decoded)) return decoded;
    return text::replace_invalid_utf8(decoded);
}

void append_form_component(std::string& out, std::string_view text) {
    std::string storage;
    if (!text::is_valid_utf8(text)) {
        storage = text::replace_invalid_utf8(text);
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

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (!text::is_valid_utf8(domain)) return std::nullopt;
    return valid_utf8_domain_to_ascii(domain);
}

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
