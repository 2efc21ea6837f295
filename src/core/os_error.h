#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo {

// How an operating system error reads wherever one is reported: the system's own text for the
// code, then the code, as in "No such file or directory (os error 2)". `code` is an errno value
// (a GetLastError() value on Windows).
std::string os_error_text(int code);

// A failed system call as an error: the text above, or "<what>: <text>" with a description.
Error os_error(int code);
Error os_error(std::string_view what, int code);

}  // namespace murmelo
