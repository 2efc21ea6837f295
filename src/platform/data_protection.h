#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::platform {

// Per-user protection of small secrets at rest: only the same user account can unprotect.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    virtual Result<std::string> protect(std::string_view plain) = 0;
    virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

}  // namespace murmelo::platform
