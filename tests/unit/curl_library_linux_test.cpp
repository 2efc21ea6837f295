// libcurl loaded at run time: the real library, and the ways loading it can fail.
#include <gtest/gtest.h>

#include <string>

#include "platform/curl_library.h"
#include "platform/linux/curl_loader.h"

namespace murmelo::platform {
namespace {

TEST(CurlLibrary, LoadsTheSystemLibraryReadyForTransfers) {
    const auto& curl = curl_library();
    ASSERT_TRUE(curl) << curl.error();
    CURL* handle = curl->easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(curl->easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    EXPECT_STREQ(curl->easy_strerror(CURLE_OK), "No error");
    curl->easy_cleanup(handle);
}

TEST(CurlLibrary, SaysWhyALibraryCannotServe) {
    struct Case {
        std::string file;
        std::string said;  // part of the error text
    };
    const Case cases[] = {
        {"libmurmelo-no-such-curl.so.4", "libmurmelo-no-such-curl.so.4"},
        // A real library that is not libcurl.
        {"libz.so.1", "libz.so.1 has no curl_easy_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = load_curl_library(c.file);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().starts_with("the HTTP client could not be started: "))
            << loaded.error();
        EXPECT_NE(loaded.error().find(c.said), std::string::npos) << loaded.error();
    }
}

}  // namespace
}  // namespace murmelo::platform
