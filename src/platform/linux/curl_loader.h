#pragma once

#include <string>

#include "platform/curl_library.h"

namespace murmelo::platform {

// Loads libcurl from `file_name` (a name the dynamic loader looks up, or a path), finds its
// entry points and sets it up. The library stays loaded even when this fails.
Result<CurlLibrary> load_curl_library(const std::string& file_name);

}  // namespace murmelo::platform
