#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::crypto {

// Makes libsodium ready; if it cannot be, the process aborts with a message on stderr, since
// random numbers without a working generator are worse than stopping. The platform's process
// set-up calls this before any thread starts; every function here (and every other user of
// libsodium in the program) calls it too, which costs nothing once it has run, so core also
// works on its own (tests, fuzzing).
void initialise();

// Wipes a buffer that held key material when the scope ends, on every path.
class Scrub {
public:
    Scrub(void* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}
    explicit Scrub(std::string& text) : Scrub(text.data(), text.size()) {}
    Scrub(const Scrub&) = delete;
    Scrub& operator=(const Scrub&) = delete;
    ~Scrub();

private:
    void* m_bytes;
    std::size_t m_size;
};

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
