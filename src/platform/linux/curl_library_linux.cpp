#include <string>
#include <utility>

#include "platform/curl_library.h"
#include "platform/linux/curl_loader.h"
#include "platform/linux/shared_library.h"

namespace murmelo::platform {
namespace {

Error cannot_start(const std::string& why) {
    return Error{"the HTTP client could not be started: " + why};
}

}  // namespace

Result<CurlLibrary> load_curl_library(const std::string& file_name) {
    auto library = SharedLibrary::open(file_name);
    if (!library) return cannot_start(library.error());
    CurlLibrary curl;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_version_info) version_info = nullptr;
    const std::pair<const char*, bool> entries[] = {
        {"curl_easy_init", library->find("curl_easy_init", curl.easy_init)},
        {"curl_easy_cleanup", library->find("curl_easy_cleanup", curl.easy_cleanup)},
        {"curl_easy_setopt", library->find("curl_easy_setopt", curl.easy_setopt)},
        {"curl_easy_perform", library->find("curl_easy_perform", curl.easy_perform)},
        {"curl_easy_getinfo", library->find("curl_easy_getinfo", curl.easy_getinfo)},
        {"curl_easy_strerror", library->find("curl_easy_strerror", curl.easy_strerror)},
        {"curl_global_init", library->find("curl_global_init", global_init)},
        {"curl_version_info", library->find("curl_version_info", version_info)},
    };
    for (const auto& [name, found] : entries) {
        if (!found) return cannot_start(file_name + " has no " + name);
    }
    // Other threads run by now: a libcurl whose global set-up is not safe among them is not used.
    const curl_version_info_data* version = version_info(CURLVERSION_NOW);
    if (!version || !(version->features & CURL_VERSION_THREADSAFE))
        return cannot_start(file_name +
                            " cannot be set up while other threads run (libcurl 7.84 or later is "
                            "needed)");
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return cannot_start(curl.easy_strerror(code));
    // Transfers may start on any thread until the process ends.
    library->keep_loaded();
    return curl;
}

// Loaded when the first transfer needs it rather than with the program: libcurl and the TLS,
// LDAP and SSH libraries it brings would otherwise be mapped and linked before the window opens.
const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = load_curl_library("libcurl.so.4");
    return library;
}

}  // namespace murmelo::platform
