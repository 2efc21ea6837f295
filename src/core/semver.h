#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace murmelo::semver {

// A semantic version 2.0.0: MAJOR.MINOR.PATCH with optional pre-release identifiers and build
// metadata. Build metadata is kept but takes no part in precedence.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;

    // Strict: no leading "v", no leading zeros in numeric parts, no empty identifiers.
    static Result<Version> parse(std::string_view text);
};

// Precedence order: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0 < 1.0.1.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace murmelo::semver
