#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/result.h"

namespace murmelo::minisign {

// An Ed25519 public key in minisign's format, with its 8-byte key id.
struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};

    // Accepts the Base64 text of a whole public-key file (comment line and key line), or the
    // key line alone.
    static Result<PublicKey> parse(std::string_view text);
};

// Checks a minisign signature file's text against the data: the key id must match, the
// signature over the data (pre-hashed with BLAKE2b-512 for the "ED" form, plain for the
// legacy "Ed" form) and the global signature over the trusted comment must both verify.
Result<void> verify(const PublicKey& key, std::string_view signature_file, std::string_view data);

}  // namespace murmelo::minisign
