#include "core/os_error.h"

#include <system_error>

namespace murmelo {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) { return Error{os_error_text(code)}; }

Error os_error(std::string_view what, int code) {
    return Error{std::string(what) + ": " + os_error_text(code)};
}

}  // namespace murmelo
