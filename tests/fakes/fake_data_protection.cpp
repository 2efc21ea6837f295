#include "fakes/fake_data_protection.h"

#include <cstddef>
#include <utility>

namespace murmelo::fakes {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

FakeDataProtection::FakeDataProtection(std::string user_id) : m_user_id(std::move(user_id)) {}

std::string FakeDataProtection::prefix() const {
    // Two literals: "\xFFF..." would read as one long hex escape.
    return std::string(
               "\xFF"
               "FAKEDP:") +
           m_user_id + ":";
}

std::unique_lock<std::mutex> FakeDataProtection::enter() {
    std::unique_lock lock(m_mutex);
    m_calling_threads.push_back(std::this_thread::get_id());
    ++m_held_count;
    m_released.wait(lock, [this] { return !m_held; });
    --m_held_count;
    return lock;
}

Result<std::string> FakeDataProtection::protect(std::string_view plain) {
    auto lock = enter();
    if (m_protect_failure) return Error{*m_protect_failure};
    ++m_protect_count;
    std::string sealed = prefix();
    for (char c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        sealed += kHexDigits[byte >> 4];
        sealed += kHexDigits[byte & 0x0F];
    }
    return sealed;
}

Result<std::string> FakeDataProtection::unprotect(std::string_view sealed) {
    auto lock = enter();
    if (m_unprotect_failure) return Error{*m_unprotect_failure};
    ++m_unprotect_count;
    const std::string expected = prefix();
    const Error refused{"the data cannot be unprotected by this user"};
    if (!sealed.starts_with(expected)) return refused;
    const std::string_view hex = sealed.substr(expected.size());
    if (hex.size() % 2 != 0) return refused;
    std::string plain;
    plain.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]);
        const int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) return refused;
        plain += static_cast<char>(static_cast<unsigned char>(high * 16 + low));
    }
    return plain;
}

void FakeDataProtection::fail_protect(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_protect_failure = std::move(error);
}

void FakeDataProtection::fail_unprotect(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_unprotect_failure = std::move(error);
}

int FakeDataProtection::protect_count() const {
    std::lock_guard lock(m_mutex);
    return m_protect_count;
}

int FakeDataProtection::unprotect_count() const {
    std::lock_guard lock(m_mutex);
    return m_unprotect_count;
}

void FakeDataProtection::hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeDataProtection::release() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_released.notify_all();
}

int FakeDataProtection::held_count() const {
    std::lock_guard lock(m_mutex);
    return m_held ? m_held_count : 0;
}

std::vector<std::thread::id> FakeDataProtection::calling_threads() const {
    std::lock_guard lock(m_mutex);
    return m_calling_threads;
}

}  // namespace murmelo::fakes
