#include <dlfcn.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/curl_library.h"
#include "platform/linux/curl_loader.h"

namespace murmelo::platform {
namespace {

struct CloseLibrary {
    void operator()(void* library) const { dlclose(library); }
};
using LibraryHandle = std::unique_ptr<void, CloseLibrary>;

Error cannot_start(const std::string& why) {
    return Error{"the HTTP client could not be started: " + why};
}

}  // namespace

Result<CurlLibrary> load_curl_library(const std::string& file_name) {
    LibraryHandle library(dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* why = dlerror();
        return cannot_start(why ? why : "cannot load " + file_name);
    }
    std::string missing;
    auto find = [&](const char* name, auto& entry) {
        entry =
            reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library.get(), name));
        if (!entry && missing.empty()) missing = name;
    };
    CurlLibrary curl;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_version_info) version_info = nullptr;
    find("curl_easy_init", curl.easy_init);
    find("curl_easy_cleanup", curl.easy_cleanup);
    find("curl_easy_setopt", curl.easy_setopt);
    find("curl_easy_perform", curl.easy_perform);
    find("curl_easy_getinfo", curl.easy_getinfo);
    find("curl_easy_strerror", curl.easy_strerror);
    find("curl_global_init", global_init);
    find("curl_version_info", version_info);
    if (!missing.empty()) return cannot_start(file_name + " has no " + missing);

    // Other threads run by now: a libcurl whose global set-up is not safe among them is not used.
    const curl_version_info_data* version = version_info(CURLVERSION_NOW);
    if (!version || !(version->features & CURL_VERSION_THREADSAFE))
        return cannot_start(
            file_name +
            " cannot be set up while other threads run (libcurl 7.84 or later is needed)");
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return cannot_start(curl.easy_strerror(code));
    // Kept for the rest of the process: transfers may start on any thread until it ends.
    (void)library.release();
    return curl;
}

// Loaded when the first transfer needs it rather than with the program: libcurl and the TLS,
// LDAP and SSH libraries it brings would otherwise be mapped and linked before the window opens.
const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = load_curl_library("libcurl.so.4");
    return library;
}

}  // namespace murmelo::platform
