#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/data_protection.h"
#include "platform/linux/data_protection_key_file.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/paths.h"

namespace murmelo::platform {

// Seals bytes with a per-user 32-byte key (libsodium secretbox, XSalsa20-Poly1305).
// Sealed form: "MDP1", a 24-byte random nonce, then the ciphertext with its 16-byte MAC.
// The key comes from the secret store when it has one, else from the key file
// `<data dir>/data-protection.key`; when neither exists a new key is made and kept in the
// secret store if that answers, otherwise in the key file. An existing key is never
// replaced: a key file that others may read, or that belongs to someone else, is an error.
class LinuxDataProtection final : public DataProtection {
public:
    static constexpr std::string_view key_file_name = data_protection_key_file_name;

    LinuxDataProtection(const AppPaths& paths, std::unique_ptr<SecretStore> store);
    ~LinuxDataProtection() override;
    LinuxDataProtection(const LinuxDataProtection&) = delete;
    LinuxDataProtection& operator=(const LinuxDataProtection&) = delete;

    Result<std::string> protect(std::string_view plain) override;
    Result<std::string> unprotect(std::string_view sealed) override;

    // Finds or creates the key now, e.g. on a worker thread at start-up, so that the first
    // protect on the UI thread does not wait for the Secret Service.
    Result<void> load_key();

    std::optional<std::filesystem::path> key_file_path() const;

private:
    struct SecureFree {
        void operator()(unsigned char* bytes) const;
    };
    using SecureKey = std::unique_ptr<unsigned char, SecureFree>;
    enum class IfMissing { Create, Fail };

    Result<const unsigned char*> key(IfMissing if_missing);
    Result<SecureKey> find_or_create_key(IfMissing if_missing);

    std::optional<std::filesystem::path> m_key_dir;
    std::unique_ptr<SecretStore> m_store;
    std::mutex m_mutex;
    SecureKey m_key;
};

}  // namespace murmelo::platform
