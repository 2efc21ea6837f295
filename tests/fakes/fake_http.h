#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace murmelo::fakes {

// Serves fixed bodies by address, in the chunk sizes a test asks for, with or without an
// announced total. Unknown addresses fail like an unreachable server.
class FakeHttpClient final : public platform::HttpClient {
public:
    struct Response {
        std::string body;
        std::vector<std::size_t> chunks;  // empty: one chunk; the last size repeats
        bool announce_size = true;
        std::optional<std::string> error;  // fails after delivering the body
    };

    Result<void> get(const platform::HttpRequest& request,
                     const platform::BodyChunkHandler& on_chunk) override;

    void serve(std::string url, Response response);
    std::vector<std::string> requested() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Response, std::less<>> m_responses;
    std::vector<std::string> m_requested;
};

}  // namespace murmelo::fakes
