#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::platform {

// The updater's built-in configuration: where the release manifest lives and the key every
// package must be signed with.
struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;    // Base64 text of a minisign public-key file
    std::string platform_key;  // the manifest's name for this platform, e.g. "linux-x86_64"
    // Plain http to a loopback address; only builds made for testing ever set this.
    bool allow_loopback_http = false;
    // Set when this copy of the program must not update itself; says why.
    std::string unavailable;
};

struct HttpRequest {
    std::string url;
    std::uint64_t max_bytes = 0;  // a larger body fails the request
    std::chrono::seconds timeout{60};
};

// Called for each piece of the body as it arrives, with the announced total size when the
// server sent one.
using BodyChunkHandler =
    std::function<void(std::string_view chunk, std::optional<std::uint64_t> total)>;

// HTTPS GET with certificate checks, a bounded number of redirects and the request's limits.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Succeeds only for a complete 2xx response; the error text says what went wrong.
    virtual Result<void> get(const HttpRequest& request, const BodyChunkHandler& on_chunk) = 0;
};

// Puts a verified package in place of the running program. Returns once the new version is
// ready to start (the caller restarts or exits), or ends the process itself where the
// platform's installer needs that.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    virtual Result<void> install(std::string_view package) = 0;
};

}  // namespace murmelo::platform
