#include "platform/windows/data_protection_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <limits>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

enum class Direction { Protect, Unprotect };

// Both calls take and give blobs the same way; the output is copied, then released with LocalFree.
Result<std::string> transform(std::string_view input, Direction direction) {
    if (input.size() > std::numeric_limits<DWORD>::max()) return Error{"input too large"};
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB out{};
    const BOOL ok = direction == Direction::Protect
                        ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
    if (!ok) return win32::last_error();
    win32::LocalPtr<BYTE> owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

}  // namespace

Result<std::string> WindowsDataProtection::protect(std::string_view plain) {
    return transform(plain, Direction::Protect);
}

Result<std::string> WindowsDataProtection::unprotect(std::string_view sealed) {
    return transform(sealed, Direction::Unprotect);
}

}  // namespace murmelo::platform
