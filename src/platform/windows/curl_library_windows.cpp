#include "platform/curl_library.h"

namespace murmelo::platform {

// Linked into the executable here; the first transfer sets it up.
const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library =
        CurlLibrary{&curl_easy_init,    &curl_easy_cleanup, &curl_easy_setopt,
                    &curl_easy_perform, &curl_easy_getinfo, &curl_easy_strerror};
    return library;
}

}  // namespace murmelo::platform
