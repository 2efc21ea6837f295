#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/data_protection.h"

namespace murmelo::fakes {

// Sealed blobs start with the byte 0xFF, so like real ones they are never valid UTF-8, and
// carry the user id, so only the same user can unprotect them.
class FakeDataProtection final : public platform::DataProtection {
public:
    explicit FakeDataProtection(std::string user_id = "fake-user");

    Result<std::string> protect(std::string_view plain) override;
    Result<std::string> unprotect(std::string_view sealed) override;

    void fail_protect(std::optional<std::string> error);
    void fail_unprotect(std::optional<std::string> error);
    int protect_count() const;
    int unprotect_count() const;

    // A slow secret store: from hold() on, every call waits until release().
    void hold();
    void release();
    // Calls waiting in hold() now.
    int held_count() const;
    // The threads protect and unprotect were called on, in call order.
    std::vector<std::thread::id> calling_threads() const;

private:
    std::string prefix() const;
    // Records the caller and waits while held; returns with the lock taken.
    std::unique_lock<std::mutex> enter();

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    int m_held_count = 0;
    std::vector<std::thread::id> m_calling_threads;
    std::string m_user_id;
    std::optional<std::string> m_protect_failure;
    std::optional<std::string> m_unprotect_failure;
    int m_protect_count = 0;
    int m_unprotect_count = 0;
};

}  // namespace murmelo::fakes
