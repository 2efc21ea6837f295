// minisign texts: the public key and the signature file. A key that parses is the key its
// canonical key line gives. A signature file verifies only when it carries exactly the signature
// the fixed key makes over the fixed data and a global signature over its own trusted comment:
// no other bytes, however the text is mangled, pass.
//
// Input: the text, tried both as a public key and as the signature file of the fixed data.
#include <sodium.h>

#include <cstring>
#include <string>

#include "core/crypto.h"
#include "core/minisign.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace murmelo;

constexpr std::string_view key_id = "fuzzkey1";
constexpr std::string_view signed_data = "murmelo fuzz package\n";
constexpr char key_seed[] = "fixed seed of the fuzzing key 01";
static_assert(sizeof key_seed - 1 == crypto_sign_SEEDBYTES);

struct Signer {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    minisign::PublicKey key;

    Signer() {
        FUZZ_CHECK(sodium_init() >= 0);
        crypto_sign_seed_keypair(public_key, secret_key,
                                 reinterpret_cast<const unsigned char*>(key_seed));
        std::memcpy(key.key_id.data(), key_id.data(), key.key_id.size());
        std::memcpy(key.key.data(), public_key, key.key.size());
    }

    std::string detached(std::string_view message) const {
        unsigned char out[crypto_sign_BYTES];
        crypto_sign_detached(out, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret_key);
        return std::string(reinterpret_cast<const char*>(out), sizeof out);
    }

    // The signature line's bytes: algorithm, key id, signature.
    std::string signature_bytes(bool prehashed) const {
        std::string message(signed_data);
        if (prehashed) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char*>(signed_data.data()),
                               signed_data.size(), nullptr, 0);
            message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
        }
        return std::string(prehashed ? "ED" : "Ed") + std::string(key_id) + detached(message);
    }
};

const Signer& signer() {
    static const Signer instance;
    return instance;
}

// The lines as the verifier reads them: split at '\n', one trailing '\r' dropped.
std::vector<std::string_view> signature_lines(std::string_view text) {
    auto lines = fuzz::split_lines(text);
    for (auto& line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    return lines;
}

void check_public_key(std::string_view text) {
    auto key = minisign::PublicKey::parse(text);
    if (!key) return;
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key->key_id.data()), key->key_id.size());
    raw.append(reinterpret_cast<const char*>(key->key.data()), key->key.size());
    auto again = minisign::PublicKey::parse(crypto::base64_encode(raw));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->key_id == key->key_id && again->key == key->key);
}

void check_signature(std::string_view text) {
    const Signer& s = signer();
    if (!minisign::verify(s.key, text, signed_data)) return;
    const auto lines = signature_lines(text);
    FUZZ_CHECK(lines.size() >= 4);
    const auto signature = crypto::base64_decode(lines[1]);
    FUZZ_CHECK(signature.has_value());
    FUZZ_CHECK(*signature == s.signature_bytes(true) || *signature == s.signature_bytes(false));
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    FUZZ_CHECK(lines[2].starts_with(trusted_prefix));
    const auto comment = lines[2].substr(trusted_prefix.size());
    const auto global = crypto::base64_decode(lines[3]);
    FUZZ_CHECK(global.has_value());
    FUZZ_CHECK(*global == s.detached(signature->substr(10) + std::string(comment)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    check_public_key(text);
    check_signature(text);
    return 0;
}
