#include "core/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"

namespace murmelo::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t public_key_size = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_size = 2 + 8 + crypto_sign_BYTES;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool verify_ed25519(const unsigned char* signature, std::string_view message,
                    const PublicKey& key) {
    crypto::initialise();
    return crypto_sign_verify_detached(signature,
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
}

}  // namespace

Result<PublicKey> PublicKey::parse(std::string_view text) {
    const Error invalid{"the update public key is not a minisign public key"};
    auto trimmed = text::trim_white_space(text);
    std::string key_line(trimmed);
    if (auto file = crypto::base64_decode(trimmed); file && file->starts_with(untrusted_prefix)) {
        auto lines = lines_of(*file);
        if (lines.size() < 2) return invalid;
        key_line = std::string(text::trim_white_space(lines[1]));
    }
    auto raw = crypto::base64_decode(key_line);
    if (!raw || raw->size() != public_key_size || raw->compare(0, 2, "Ed") != 0) return invalid;
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

Result<void> verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
    auto lines = lines_of(signature_file);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return Error{"the signature is not a minisign signature"};
    auto raw = crypto::base64_decode(lines[1]);
    auto global = crypto::base64_decode(lines[3]);
    if (!raw || raw->size() != signature_size || !global || global->size() != crypto_sign_BYTES)
        return Error{"the signature is not a minisign signature"};

    const auto algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return Error{"the signature uses an unknown algorithm"};
    if (std::memcmp(raw->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        return Error{"the package was signed with a different key"};

    const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);
    bool valid = false;
    if (algorithm == "ED") {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        valid = verify_ed25519(
            signature, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), key);
    } else {
        valid = verify_ed25519(signature, data, key);
    }
    if (!valid) return Error{"the package signature does not verify"};

    std::string signed_comment(raw->data() + 10, crypto_sign_BYTES);
    signed_comment.append(lines[2].substr(trusted_prefix.size()));
    if (!verify_ed25519(reinterpret_cast<const unsigned char*>(global->data()), signed_comment,
                        key))
        return Error{"the signature's trusted comment does not verify"};
    return {};
}

}  // namespace murmelo::minisign
