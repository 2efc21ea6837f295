#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// libsodium is initialised on first use; if that fails the process aborts with a message on
// stderr, since random numbers without a working generator are worse than stopping.
namespace murmelo::crypto {

// The 32 raw digest bytes.
std::string sha256(std::string_view bytes);
// 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// RFC 4648 section 4 with padding. Decoding is canonical: padding required, no whitespace,
// unused trailing bits must be zero.
std::string base64_encode(std::string_view bytes);
// The same text written to `out`, which holds base64_encoded_size(bytes.size()) characters.
std::size_t base64_encoded_size(std::size_t byte_count);
void base64_encode_to(std::string_view bytes, char* out);
std::optional<std::string> base64_decode(std::string_view text);

// RFC 4648 section 5 without padding; decoding accepts only the canonical unpadded form.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

std::string random_bytes(std::size_t count);

// Timing does not depend on the contents; a length mismatch returns early.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace murmelo::crypto
