#include "core/semver.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace murmelo::semver {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

bool parse_number(std::string_view text, std::uint64_t& out) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Validated without leading zeros, so length decides first.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
    auto invalid = [&] { return Error{"not a semantic version: \"" + std::string(text) + "\""}; };
    Version version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const auto build = rest.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (!is_identifier(part)) return invalid();
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0'))
                return invalid();
            version.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], version.major) ||
        !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch))
        return invalid();
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0)
        return order;
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    const auto common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace murmelo::semver
