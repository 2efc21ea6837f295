#include "platform/linux/data_protection_linux.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view format_tag = "MDP1";
constexpr std::size_t key_size = crypto_secretbox_KEYBYTES;
constexpr std::size_t header_size = format_tag.size() + crypto_secretbox_NONCEBYTES;
constexpr std::size_t overhead = header_size + crypto_secretbox_MACBYTES;
static_assert(key_size == 32);

constexpr std::string_view key_label = "Talvora data protection key";
constexpr const char* purpose_attribute = "purpose";
constexpr int base64_variant = sodium_base64_VARIANT_ORIGINAL;
constexpr std::size_t encoded_key_size = sodium_base64_ENCODED_LEN(key_size, base64_variant);

std::string os_error(std::string_view what, int error_number) {
    return std::string(what) + ": " + std::generic_category().message(error_number);
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Wipes a buffer that held key material when the scope ends, on every path.
class Scrub {
public:
    Scrub(void* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}
    explicit Scrub(std::string& text) : Scrub(text.data(), text.size()) {}
    Scrub(const Scrub&) = delete;
    Scrub& operator=(const Scrub&) = delete;
    ~Scrub() { sodium_memzero(m_bytes, m_size); }

private:
    void* m_bytes;
    std::size_t m_size;
};

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// Removes a temporary file by name when the scope ends, whether or not it was linked.
class UnlinkAt {
public:
    UnlinkAt(int dir_fd, std::string name) : m_dir_fd(dir_fd), m_name(std::move(name)) {}
    UnlinkAt(const UnlinkAt&) = delete;
    UnlinkAt& operator=(const UnlinkAt&) = delete;
    ~UnlinkAt() { ::unlinkat(m_dir_fd, m_name.c_str(), 0); }

private:
    int m_dir_fd;
    std::string m_name;
};

std::string mode_text(mode_t mode) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

struct OwnedDir {
    UniqueFd fd;
    mode_t mode = 0;
};

// nullopt: the directory does not exist.
Result<std::optional<OwnedDir>> open_owned_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error_number = errno;
        if (error_number == ENOENT) return std::optional<OwnedDir>();
        return make_error(os_error("cannot open the data directory " + quoted(dir), error_number));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return make_error(os_error("cannot inspect the data directory " + quoted(dir), errno));
    if (info.st_uid != ::geteuid())
        return make_error("the data directory " + quoted(dir) + " belongs to another user");
    return std::optional<OwnedDir>(OwnedDir{std::move(fd), info.st_mode});
}

Result<void> read_exactly(int fd, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, out + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0)
            return make_error(os_error("cannot read the data protection key file", errno));
        if (count == 0) return make_error("the data protection key file ended early");
        done += static_cast<std::size_t>(count);
    }
    return {};
}

Result<void> write_all(int fd, const unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0)
            return make_error(os_error("cannot write the data protection key file", errno));
        done += static_cast<std::size_t>(count);
    }
    return {};
}

// false: there is no key file yet. Every other surprise is an error, never a reason to
// make a new key, because replacing a key makes everything sealed with it unreadable.
Result<bool> read_key_file(const fs::path& dir, unsigned char* key_out) {
    auto owned_dir = open_owned_dir(dir);
    if (!owned_dir) return make_error(owned_dir.error());
    if (!*owned_dir) return false;
    const fs::path path = dir / LinuxDataProtection::key_file_name;
    const std::string name(LinuxDataProtection::key_file_name);
    UniqueFd fd(::openat((*owned_dir)->fd.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error_number = errno;
        if (error_number == ENOENT) return false;
        if (error_number == ELOOP)
            return make_error("the data protection key file " + quoted(path) +
                              " is a symbolic link; it is not used");
        return make_error(
            os_error("cannot open the data protection key file " + quoted(path), error_number));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return make_error(
            os_error("cannot inspect the data protection key file " + quoted(path), errno));
    if (!S_ISREG(info.st_mode))
        return make_error("the data protection key file " + quoted(path) +
                          " is not a regular file; it is not used");
    if (info.st_uid != ::geteuid())
        return make_error("the data protection key file " + quoted(path) +
                          " belongs to another user; it is not used");
    if ((info.st_mode & 077) != 0)
        return make_error("the data protection key file " + quoted(path) +
                          " is accessible to other users (mode " + mode_text(info.st_mode) +
                          "); it is not used until its mode is 0600 (chmod 600)");
    if (info.st_size != static_cast<off_t>(key_size))
        return make_error("the data protection key file " + quoted(path) + " is damaged (" +
                          std::to_string(info.st_size) + " bytes instead of " +
                          std::to_string(key_size) + ")");
    if (auto read = read_exactly(fd.get(), key_out, key_size); !read)
        return make_error(read.error());
    return true;
}

enum class WriteOutcome { Written, AlreadyExists };

// Writes a temporary file and links it to the final name: a crash leaves no partial key,
// and linkat never replaces a key file that another instance created in the meantime.
Result<WriteOutcome> write_key_file(const fs::path& dir, const unsigned char* key) {
    std::error_code ignored;
    fs::create_directories(dir.parent_path(), ignored);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error(os_error("cannot create the data directory " + quoted(dir), errno));
    auto owned_dir = open_owned_dir(dir);
    if (!owned_dir) return make_error(owned_dir.error());
    if (!*owned_dir) return make_error("the data directory " + quoted(dir) + " disappeared");
    const int dir_fd = (*owned_dir)->fd.get();
    // The directory may have been made earlier with the default mode (e.g. for the logs).
    if (((*owned_dir)->mode & 077) != 0 && ::fchmod(dir_fd, 0700) != 0)
        return make_error(os_error("cannot restrict the data directory " + quoted(dir), errno));

    std::array<unsigned char, 8> random_suffix{};
    randombytes_buf(random_suffix.data(), random_suffix.size());
    std::array<char, random_suffix.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random_suffix.data(), random_suffix.size());
    const std::string final_name(LinuxDataProtection::key_file_name);
    const std::string temp_name = "." + final_name + ".new-" + hex.data();

    UniqueFd fd(::openat(dir_fd, temp_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return make_error(
            os_error("cannot create the data protection key file in " + quoted(dir), errno));
    const UnlinkAt remove_temp(dir_fd, temp_name);
    // The umask may have taken more bits away; the mode is then still exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0)
        return make_error(os_error("cannot set the mode of the data protection key file", errno));
    if (auto written = write_all(fd.get(), key, key_size); !written)
        return make_error(written.error());
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        return make_error(os_error("cannot write the data protection key file", errno));
    if (::linkat(dir_fd, temp_name.c_str(), dir_fd, final_name.c_str(), 0) != 0) {
        const int error_number = errno;
        if (error_number == EEXIST) return WriteOutcome::AlreadyExists;
        return make_error(
            os_error("cannot store the data protection key file in " + quoted(dir), error_number));
    }
    ::fsync(dir_fd);
    return WriteOutcome::Written;
}

bool decode_key(std::string_view text, unsigned char* key_out) {
    std::size_t length = 0;
    return sodium_base642bin(key_out, key_size, text.data(), text.size(), nullptr, &length, nullptr,
                             base64_variant) == 0 &&
           length == key_size;
}

// ---- libsecret ----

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
    const Scrub scrub_text(text);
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

// ---- LinuxDataProtection ----

void LinuxDataProtection::SecureFree::operator()(unsigned char* bytes) const {
    // sodium_free wipes the bytes (sodium_memzero) before it unlocks and unmaps them.
    sodium_free(bytes);
}

LinuxDataProtection::LinuxDataProtection(const AppPaths& paths, std::unique_ptr<SecretStore> store)
    : m_key_dir(paths.data_dir()),
      m_store(store ? std::move(store) : std::make_unique<NoSecretStore>()),
      m_sodium_ready(sodium_init() >= 0) {}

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
    if (!m_sodium_ready) return make_error("libsodium could not be initialised");
    SecureKey key(static_cast<unsigned char*>(sodium_malloc(key_size)));
    if (!key) return make_error("no memory for the data protection key");

    SecretLookup lookup = m_store->lookup();
    const Scrub scrub_secret(lookup.secret);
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
        const Scrub scrub_encoded(encoded.data(), encoded.size());
        sodium_bin2base64(encoded.data(), encoded.size(), key.get(), key_size, base64_variant);
        if (m_store->store(std::string_view(encoded.data(), encoded.size() - 1))) return key;
        // Otherwise the same key goes to the key file, so a store that succeeded after all
        // holds an identical copy.
    }

    if (!m_key_dir)
        return make_error("there is no data directory for the data protection key file");
    auto written = write_key_file(*m_key_dir, key.get());
    if (!written) return make_error(written.error());
    if (*written == WriteOutcome::AlreadyExists) {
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
