#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/deep_links.h"

namespace murmelo::fakes {

class FakeDeepLinks final : public platform::DeepLinks {
public:
    Result<void> register_scheme(const std::string& scheme) override;
    void set_handler(std::function<void(const std::vector<std::string>& urls)> handler) override;

    // One announcement of links, handed to the handler at once when one is set.
    void deliver(const std::vector<std::string>& urls) override;

    std::vector<std::string> registered_schemes() const;
    bool has_handler() const;
    // Every announcement, whether or not a handler was set.
    std::vector<std::vector<std::string>> delivered() const;
    void fail_register(std::optional<std::string> error);
    // While held, a registration waits (at most 10 s) until let go: shows who waits for it.
    void hold_register();
    void let_register_go();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_schemes;
    std::vector<std::vector<std::string>> m_delivered;
    std::function<void(const std::vector<std::string>&)> m_handler;
    std::optional<std::string> m_register_failure;
    bool m_held = false;
    std::condition_variable m_let_go;
};

}  // namespace murmelo::fakes
