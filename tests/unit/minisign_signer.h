#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

#include "core/crypto.h"

namespace murmelo::testing_support {

// Writes keys and signatures in minisign's file formats with libsodium, so unit tests can make
// valid and broken signatures without the minisign tool.
class TestSigner {
public:
    explicit TestSigner(std::string key_id = "testkey1") : m_key_id(std::move(key_id)) {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(m_public, m_secret);
    }

    // The Base64 text of a whole public-key file, as the updater is configured with.
    std::string public_key_file_base64() const {
        std::string raw =
            "Ed" + m_key_id + std::string(reinterpret_cast<const char*>(m_public), sizeof m_public);
        return crypto::base64_encode("untrusted comment: minisign public key\n" +
                                     crypto::base64_encode(raw) + "\n");
    }

    std::string sign(
        std::string_view data, bool prehashed = true,
        std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const {
        std::string message(data);
        if (prehashed) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
        }
        const std::string signature = detached(message);
        const std::string global = detached(signature + std::string(trusted_comment));
        return "untrusted comment: signature from minisign secret key\n" +
               crypto::base64_encode((prehashed ? "ED" : "Ed") + m_key_id + signature) +
               "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
               crypto::base64_encode(global) + "\n";
    }

private:
    std::string detached(std::string_view message) const {
        unsigned char out[crypto_sign_BYTES];
        crypto_sign_detached(out, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), m_secret);
        return std::string(reinterpret_cast<const char*>(out), sizeof out);
    }

    std::string m_key_id;
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
};

}  // namespace murmelo::testing_support
