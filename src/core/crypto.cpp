#include "core/crypto.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace murmelo::crypto {

void initialise() {
    // Function-local static: initialised once, thread-safely.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("murmelo: libsodium could not be initialised; stopping\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

Scrub::~Scrub() { sodium_memzero(m_bytes, m_size); }

namespace {

constexpr char standard_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Table-driven, two output characters per lookup: sodium's constant-time encoder is several
// times slower, which shows on multi-megabyte image frames.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable make_pairs(const char* alphabet) {
    PairTable pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {alphabet[i >> 6], alphabet[i & 0x3F]};
    return pairs;
}

constexpr PairTable standard_pairs = make_pairs(standard_alphabet);
constexpr PairTable url_pairs = make_pairs(url_alphabet);

std::size_t encoded_size(std::size_t bytes, bool pad) {
    const std::size_t rest = bytes % 3;
    return bytes / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

void encode_to(std::string_view bytes, const char* alphabet, const PairTable& pairs, bool pad, char* dst) {
    const std::size_t full = bytes.size() / 3;
    const std::size_t rest = bytes.size() % 3;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < full; ++i, in += 3, dst += 4) {
        const std::uint32_t group =
            (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | std::uint32_t{in[2]};
        std::memcpy(dst, pairs[group >> 12].data(), 2);
        std::memcpy(dst + 2, pairs[group & 0xFFF].data(), 2);
    }
    if (rest != 0) {
        std::uint32_t group = std::uint32_t{in[0]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{in[1]} << 8;
        }
        dst[0] = alphabet[group >> 18];
        dst[1] = alphabet[(group >> 12) & 0x3F];
        if (rest == 2) {
            dst[2] = alphabet[(group >> 6) & 0x3F];
        } else if (pad) {
            dst[2] = '=';
        }
        if (pad) {
            dst[3] = '=';
        }
    }
}

std::string encode(std::string_view bytes, const char* alphabet, const PairTable& pairs, bool pad) {
    std::string out(encoded_size(bytes.size(), pad), '\0');
    encode_to(bytes, alphabet, pairs, pad, out.data());
    return out;
}

std::optional<std::string> decode(std::string_view text, int variant) {
    initialise();
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // With no end pointer and no ignore set, sodium fails unless the whole text is consumed,
    // and it rejects wrong padding and non-zero trailing bits: only canonical text passes.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, variant) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace

std::string sha256(std::string_view bytes) {
    initialise();
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    const std::string digest = sha256(bytes);
    std::string hex(2 * digest.size(), '\0');
    // sodium writes a terminating NUL, which lands on the string's own terminator.
    sodium_bin2hex(hex.data(), hex.size() + 1, reinterpret_cast<const unsigned char*>(digest.data()),
                   digest.size());
    return hex;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, standard_pairs, true); }

std::size_t base64_encoded_size(std::size_t byte_count) { return encoded_size(byte_count, true); }

void base64_encode_to(std::string_view bytes, char* out) {
    encode_to(bytes, standard_alphabet, standard_pairs, true, out);
}

std::optional<std::string> base64_decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, url_pairs, false); }

std::optional<std::string> base64url_decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string random_bytes(std::size_t count) {
    initialise();
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    initialise();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace murmelo::crypto
