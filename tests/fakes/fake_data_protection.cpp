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

Result<std::string> FakeDataProtection::protect(std::string_view plain) {
    std::lock_guard lock(m_mutex);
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
    std::lock_guard lock(m_mutex);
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

}  // namespace murmelo::fakes
