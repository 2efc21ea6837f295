#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.h"

namespace murmelo::fakes {

struct ShownNotification {
    std::string title;
    std::string body;
    bool operator==(const ShownNotification&) const = default;
};

class FakeNotifications final : public platform::Notifications {
public:
    Result<void> show(const std::string& title, const std::string& body) override;

    std::vector<ShownNotification> shown() const;
    void fail(std::optional<std::string> error);

private:
    mutable std::mutex m_mutex;
    std::vector<ShownNotification> m_shown;
    std::optional<std::string> m_failure;
};

}  // namespace murmelo::fakes
