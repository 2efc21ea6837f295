#include "platform/http_curl.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/curl_library.h"

namespace murmelo::platform {
namespace {

constexpr long max_redirects = 5;
constexpr std::chrono::seconds connect_timeout{20};
// A stalled transfer: less than one byte per second for this long.
constexpr long stall_seconds = 30;

struct Transfer {
    const CurlLibrary* curl = nullptr;
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    const BodyChunkHandler* on_chunk = nullptr;
    std::uint64_t received = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.received += length;
    if (transfer.received > transfer.request->max_bytes) {
        transfer.too_large = true;
        return 0;
    }
    curl_off_t announced = -1;
    std::optional<std::uint64_t> total;
    if (transfer.curl->easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                    &announced) == CURLE_OK &&
        announced >= 0)
        total = static_cast<std::uint64_t>(announced);
    (*transfer.on_chunk)(std::string_view(data, length), total);
    return length;
}

}  // namespace

CurlHttpClient::CurlHttpClient(bool allow_plain_http) : m_allow_plain_http(allow_plain_http) {}

Result<void> CurlHttpClient::get(const HttpRequest& request, const BodyChunkHandler& on_chunk) {
    const auto& library = curl_library();
    if (!library) return Error{library.error()};
    const CurlLibrary& lib = *library;
    std::unique_ptr<CURL, decltype(lib.easy_cleanup)> handle(lib.easy_init(), lib.easy_cleanup);
    if (!handle) return Error{"the HTTP client could not be started"};
    CURL* curl = handle.get();
    Transfer transfer{&lib, curl, &request, &on_chunk};
    char error_text[CURL_ERROR_SIZE] = {};

    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, m_allow_plain_http ? "http,https" : "https");
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout.count()));
    lib.easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    lib.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    lib.easy_setopt(curl, CURLOPT_USERAGENT, "murmelo_helper updater");
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = lib.easy_perform(curl);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return Error{"the download from " + request.url + " is larger than " +
                     std::to_string(request.max_bytes) + " bytes"};
    if (code != CURLE_OK) {
        std::string detail = error_text[0] ? error_text : lib.easy_strerror(code);
        return Error{"download from " + request.url + " failed: " + detail};
    }
    return {};
}

}  // namespace murmelo::platform
