#include "platform/deep_link_queue.h"

#include <utility>

namespace murmelo::platform {

void DeepLinkQueue::set_handler(Handler handler) {
    m_handler = std::move(handler);
    if (!m_handler) return;
    auto pending = std::exchange(m_pending, {});
    for (const auto& urls : pending) {
        auto current = m_handler;  // a handler may replace itself
        current(urls);
    }
}

void DeepLinkQueue::deliver(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    if (!m_handler) {
        m_pending.push_back(urls);
        return;
    }
    auto current = m_handler;
    current(urls);
}

}  // namespace murmelo::platform
