#pragma once

#include <functional>
#include <string>
#include <vector>

namespace murmelo::platform {

// The links of each announcement, handed to the handler in order; announcements made before a
// handler exists wait for it. On the UI thread only.
class DeepLinkQueue {
public:
    using Handler = std::function<void(const std::vector<std::string>& urls)>;

    void set_handler(Handler handler);
    void deliver(const std::vector<std::string>& urls);

private:
    Handler m_handler;
    std::vector<std::vector<std::string>> m_pending;
};

}  // namespace murmelo::platform
