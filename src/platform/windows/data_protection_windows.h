#pragma once

#include "platform/data_protection.h"

namespace murmelo::platform {

// The user's own data protection (DPAPI): no description, no extra entropy, no prompt, no
// flags, so exactly the same Windows account can unprotect what it protected.
class WindowsDataProtection final : public DataProtection {
public:
    Result<std::string> protect(std::string_view plain) override;
    Result<std::string> unprotect(std::string_view sealed) override;
};

}  // namespace murmelo::platform
