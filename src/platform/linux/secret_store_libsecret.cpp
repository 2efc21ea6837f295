#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/crypto.h"
#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {

namespace {

constexpr std::string_view key_label = "Talvora data protection key";
constexpr const char* purpose_attribute = "purpose";

using SecretPasswordPtr = ReleasedPtr<gchar, secret_password_free>;

const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = LibsecretStore::schema_name.data();
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {purpose_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

// Cancels the libsecret call when it runs too long: service activation that never completes
// would otherwise block for two D-Bus timeouts (50 s) on the calling thread.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : m_cancellable(g_cancellable_new()) {
        try {
            m_thread = std::thread([this, timeout] { watch(timeout); });
        } catch (const std::system_error&) {
            // Without a thread the call is merely unbounded.
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    GCancellable* cancellable() const { return m_cancellable.get(); }
    bool expired() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

private:
    void watch(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, timeout, [this] { return m_finished; })) return;
        lock.unlock();
        g_cancellable_cancel(m_cancellable.get());
    }

    GObjectPtr<GCancellable> m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false;
    std::thread m_thread;
};

// Errors of the bus or the transport mean that no Secret Service answered; errors that the
// service itself sent (locked collection, refused prompt...) mean it answered.
bool nobody_answered(const GError& error) {
    if (error.domain == G_DBUS_ERROR) return true;
    return error.domain == G_IO_ERROR && error.code != G_IO_ERROR_DBUS_ERROR;
}

std::string duration_text(std::chrono::milliseconds timeout) {
    if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
    return std::to_string(timeout.count()) + " ms";
}

}  // namespace

// ---- NoSecretStore ----

SecretLookup NoSecretStore::lookup() { return SecretLookup{}; }

Result<void> NoSecretStore::store(std::string_view) {
    return make_error("no secret store is in use");
}

// ---- LibsecretStore ----

LibsecretStore::LibsecretStore(const EnvReader& env, std::string_view purpose,
                               std::chrono::milliseconds timeout)
    : m_purpose(purpose), m_timeout(timeout) {
    const auto bus = env("DBUS_SESSION_BUS_ADDRESS");
    m_has_session_bus = bus && !bus->empty();
}

SecretLookup LibsecretStore::lookup() {
    if (!m_has_session_bus)
        return SecretLookup{SecretLookup::Status::Unavailable, {}, "no D-Bus session bus"};
    const Deadline deadline(m_timeout);
    GError* raw_error = nullptr;
    SecretPasswordPtr password(secret_password_lookup_sync(
        key_schema(), deadline.cancellable(), &raw_error, purpose_attribute, m_purpose.c_str(),
        static_cast<const char*>(nullptr)));
    const GErrorPtr error(raw_error);
    if (error) {
        if (deadline.expired())
            return SecretLookup{
                SecretLookup::Status::Unavailable,
                {},
                "the Secret Service did not answer within " + duration_text(m_timeout)};
        if (nobody_answered(*error))
            return SecretLookup{SecretLookup::Status::Unavailable, {}, error->message};
        return SecretLookup{SecretLookup::Status::Failed, {}, error->message};
    }
    if (!password) return SecretLookup{SecretLookup::Status::Missing, {}, {}};
    return SecretLookup{SecretLookup::Status::Found, password.get(), {}};
}

Result<void> LibsecretStore::store(std::string_view secret) {
    if (!m_has_session_bus) return make_error("no D-Bus session bus");
    std::string text(secret);
    const crypto::Scrub scrub_text(text);
    const std::string label(key_label);
    const Deadline deadline(m_timeout);
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(
        key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
        deadline.cancellable(), &raw_error, purpose_attribute, m_purpose.c_str(),
        static_cast<const char*>(nullptr));
    const GErrorPtr error(raw_error);
    if (stored) return {};
    if (deadline.expired())
        return make_error("the Secret Service did not answer within " + duration_text(m_timeout));
    return make_error(std::string("the Secret Service did not store the key: ") +
                      (error ? error->message : "no reason given"));
}

}  // namespace murmelo::platform
