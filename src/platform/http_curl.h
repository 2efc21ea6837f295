#pragma once

#include "platform/updater.h"

namespace murmelo::platform {

// libcurl exists wherever we build, so one implementation serves every backend.
class CurlHttpClient final : public HttpClient {
public:
    // With allow_plain_http the first request may use http (redirects stay https-only); the
    // caller decides which addresses may be asked for.
    explicit CurlHttpClient(bool allow_plain_http);
    Result<void> get(const HttpRequest& request, const BodyChunkHandler& on_chunk) override;

private:
    bool m_allow_plain_http;
};

}  // namespace murmelo::platform
