#pragma once

#include <curl/curl.h>

#include <string>

#include "core/result.h"

namespace murmelo::platform {

// The libcurl entry points the HTTP client calls.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

// libcurl ready for transfers, set up on the first call from whichever thread needs it; later
// calls return the same answer. The error says why there is no HTTP client.
const Result<CurlLibrary>& curl_library();

}  // namespace murmelo::platform
