#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/linux/paths_linux.h"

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

}  // namespace murmelo::platform
