#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/data_protection.h"
#include "platform/linux/paths_linux.h"
#include "platform/paths.h"

namespace murmelo::platform {

// What a secret store said when asked for the data protection key.
struct SecretLookup {
    enum class Status {
        Found,        // `secret` holds the stored text
        Missing,      // the store answered and holds no key
        Unavailable,  // nobody answered: no store, no session bus, or no reply in time
        Failed,       // the store answered with an error (for example a locked keyring)
    };
    Status status = Status::Unavailable;
    std::string secret;
    std::string error;
};

// Where the per-user key may be kept besides the key file.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup lookup() = 0;
    virtual Result<void> store(std::string_view secret) = 0;
};

// For systems, builds and tests that want the key file only.
class NoSecretStore final : public SecretStore {
public:
    SecretLookup lookup() override;
    Result<void> store(std::string_view secret) override;
};

// The freedesktop Secret Service through libsecret (gnome-keyring, KeePassXC, KWallet...).
class LibsecretStore final : public SecretStore {
public:
    static constexpr std::string_view schema_name = "app.murmelo.helper.DataProtectionKey";
    static constexpr std::string_view default_purpose = "remote-pw-sealing";
    static constexpr std::chrono::milliseconds default_timeout{10'000};

    // `env` is read once, here: without DBUS_SESSION_BUS_ADDRESS libsecret is never called,
    // since it would try to autolaunch a bus or wait for service activation.
    explicit LibsecretStore(const EnvReader& env = read_process_env,
                            std::string_view purpose = default_purpose,
                            std::chrono::milliseconds timeout = default_timeout);

    SecretLookup lookup() override;
    Result<void> store(std::string_view secret) override;

private:
    bool m_has_session_bus;
    std::string m_purpose;
    std::chrono::milliseconds m_timeout;
};

// Seals bytes with a per-user 32-byte key (libsodium secretbox, XSalsa20-Poly1305).
// Sealed form: "MDP1", a 24-byte random nonce, then the ciphertext with its 16-byte MAC.
// The key comes from the secret store when it has one, else from the key file
// `<data dir>/data-protection.key`; when neither exists a new key is made and kept in the
// secret store if that answers, otherwise in the key file. An existing key is never
// replaced: a key file that others may read, or that belongs to someone else, is an error.
class LinuxDataProtection final : public DataProtection {
public:
    static constexpr std::string_view key_file_name = "data-protection.key";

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
    bool m_sodium_ready;
    std::mutex m_mutex;
    SecureKey m_key;
};

}  // namespace murmelo::platform
