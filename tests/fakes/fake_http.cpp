#include "fakes/fake_http.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace murmelo::fakes {

Result<void> FakeHttpClient::get(const platform::HttpRequest& request,
                                 const platform::BodyChunkHandler& on_chunk) {
    Response response;
    {
        std::lock_guard lock(m_mutex);
        m_requested.push_back(request.url);
        auto found = m_responses.find(request.url);
        if (found == m_responses.end()) return Error{"could not connect to " + request.url};
        response = found->second;
    }
    if (response.body.size() > request.max_bytes)
        return Error{"the download from " + request.url + " is too large"};
    std::optional<std::uint64_t> total;
    if (response.announce_size) total = response.body.size();
    std::size_t offset = 0;
    std::size_t index = 0;
    while (offset < response.body.size()) {
        std::size_t size = response.chunks.empty()
                               ? response.body.size()
                               : response.chunks[std::min(index++, response.chunks.size() - 1)];
        size = std::min(std::max<std::size_t>(size, 1), response.body.size() - offset);
        on_chunk(std::string_view(response.body).substr(offset, size), total);
        offset += size;
    }
    if (response.error) return Error{*response.error};
    return {};
}

void FakeHttpClient::serve(std::string url, Response response) {
    std::lock_guard lock(m_mutex);
    m_responses[std::move(url)] = std::move(response);
}

std::vector<std::string> FakeHttpClient::requested() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

}  // namespace murmelo::fakes
