#include "platform/linux/data_protection_linux.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <utility>

#include "core/crypto.h"

namespace murmelo::platform {

namespace {

constexpr std::string_view format_tag = "MDP1";
constexpr std::size_t key_size = crypto_secretbox_KEYBYTES;
constexpr std::size_t header_size = format_tag.size() + crypto_secretbox_NONCEBYTES;
constexpr std::size_t overhead = header_size + crypto_secretbox_MACBYTES;
static_assert(key_size == data_protection_key_size);

constexpr int base64_variant = sodium_base64_VARIANT_ORIGINAL;
constexpr std::size_t encoded_key_size = sodium_base64_ENCODED_LEN(key_size, base64_variant);

bool decode_key(std::string_view text, unsigned char* key_out) {
    std::size_t length = 0;
    return sodium_base642bin(key_out, key_size, text.data(), text.size(), nullptr, &length, nullptr,
                             base64_variant) == 0 &&
           length == key_size;
}

}  // namespace

void LinuxDataProtection::SecureFree::operator()(unsigned char* bytes) const {
    // sodium_free wipes the bytes (sodium_memzero) before it unlocks and unmaps them.
    sodium_free(bytes);
}

LinuxDataProtection::LinuxDataProtection(const AppPaths& paths, std::unique_ptr<SecretStore> store)
    : m_key_dir(paths.data_dir()),
      m_store(store ? std::move(store) : std::make_unique<NoSecretStore>()) {
    crypto::initialise();
}

LinuxDataProtection::~LinuxDataProtection() = default;

std::optional<std::filesystem::path> LinuxDataProtection::key_file_path() const {
    if (!m_key_dir) return std::nullopt;
    return *m_key_dir / key_file_name;
}

Result<void> LinuxDataProtection::load_key() {
    auto loaded = key(IfMissing::Create);
    if (!loaded) return make_error(loaded.error());
    return {};
}

Result<const unsigned char*> LinuxDataProtection::key(IfMissing if_missing) {
    const std::lock_guard lock(m_mutex);
    if (!m_key) {
        auto found = find_or_create_key(if_missing);
        if (!found) return make_error(found.error());
        m_key = std::move(*found);
    }
    return m_key.get();
}

Result<LinuxDataProtection::SecureKey> LinuxDataProtection::find_or_create_key(
    IfMissing if_missing) {
    SecureKey key(static_cast<unsigned char*>(sodium_malloc(key_size)));
    if (!key) return make_error("no memory for the data protection key");

    SecretLookup lookup = m_store->lookup();
    const crypto::Scrub scrub_secret(lookup.secret);
    switch (lookup.status) {
        case SecretLookup::Status::Found:
            if (!decode_key(lookup.secret, key.get()))
                return make_error(
                    "the data protection key in the Secret Service is not valid; it was left "
                    "as it is");
            return key;
        case SecretLookup::Status::Failed:
            return make_error("the Secret Service could not give the data protection key: " +
                              lookup.error);
        case SecretLookup::Status::Missing:
        case SecretLookup::Status::Unavailable:
            break;
    }

    if (m_key_dir) {
        auto from_file = read_key_file(*m_key_dir, key.get());
        if (!from_file) return make_error(from_file.error());
        if (*from_file) return key;
    }
    if (if_missing == IfMissing::Fail) return make_error("there is no data protection key yet");

    randombytes_buf(key.get(), key_size);
    if (lookup.status == SecretLookup::Status::Missing) {
        std::array<char, encoded_key_size> encoded{};
        const crypto::Scrub scrub_encoded(encoded.data(), encoded.size());
        sodium_bin2base64(encoded.data(), encoded.size(), key.get(), key_size, base64_variant);
        if (m_store->store(std::string_view(encoded.data(), encoded.size() - 1))) return key;
        // Otherwise the same key goes to the key file, so a store that succeeded after all
        // holds an identical copy.
    }

    if (!m_key_dir)
        return make_error("there is no data directory for the data protection key file");
    auto written = write_key_file(*m_key_dir, key.get());
    if (!written) return make_error(written.error());
    if (*written == KeyFileWrite::AlreadyExists) {
        // Another instance made a key at the same moment; theirs wins.
        auto theirs = read_key_file(*m_key_dir, key.get());
        if (!theirs) return make_error(theirs.error());
        if (!*theirs)
            return make_error("the data protection key file disappeared while it was created");
    }
    return key;
}

Result<std::string> LinuxDataProtection::protect(std::string_view plain) {
    if (plain.size() > crypto_secretbox_MESSAGEBYTES_MAX - overhead)
        return make_error("the data is too large to protect");
    auto key_bytes = key(IfMissing::Create);
    if (!key_bytes) return make_error(key_bytes.error());

    std::string sealed(overhead + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, format_tag.data(), format_tag.size());
    unsigned char* nonce = out + format_tag.size();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // An empty string_view may carry a null pointer; libsodium wants a valid one.
    static constexpr unsigned char nothing = 0;
    const auto* in =
        plain.empty() ? &nothing : reinterpret_cast<const unsigned char*>(plain.data());
    if (crypto_secretbox_easy(out + header_size, in, plain.size(), nonce, *key_bytes) != 0)
        return make_error("the data could not be protected");
    return sealed;
}

Result<std::string> LinuxDataProtection::unprotect(std::string_view sealed) {
    if (sealed.size() < overhead) return make_error("the protected data is too short");
    if (sealed.substr(0, format_tag.size()) != format_tag)
        return make_error("the data is not in the protected format of this program");
    // Opening needs an existing key: a key made now could not open anything.
    auto key_bytes = key(IfMissing::Fail);
    if (!key_bytes) return make_error(key_bytes.error());

    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + header_size,
                                   sealed.size() - header_size, in + format_tag.size(),
                                   *key_bytes) != 0)
        return make_error(
            "the protected data could not be opened: it was sealed by another user or changed");
    return plain;
}

}  // namespace murmelo::platform
