#include "platform/linux/data_protection_linux.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/paths_linux.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using murmelo::platform::EnvReader;
using murmelo::platform::LibsecretStore;
using murmelo::platform::LinuxAppPaths;
using murmelo::platform::LinuxDataProtection;
using murmelo::platform::NoSecretStore;
using murmelo::platform::SecretLookup;
using murmelo::platform::SecretStore;
using murmelo::testing_support::TempDir;
using Status = SecretLookup::Status;

constexpr std::size_t sealed_overhead = 4 + 24 + 16;

EnvReader fake_env(std::map<std::string, std::string, std::less<>> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        if (auto found = values.find(name); found != values.end()) return found->second;
        return std::nullopt;
    };
}

LinuxAppPaths paths_for_home(const fs::path& home) {
    return LinuxAppPaths(fake_env({{"HOME", home.string()}}));
}

// A secret store whose answers the test sets and whose traffic the test reads afterwards;
// the state is shared because the protection object owns the store.
struct FakeStoreState {
    enum class Mode { Answers, Unavailable, Fails };
    Mode mode = Mode::Answers;
    std::optional<std::string> secret;
    bool refuse_store = false;
    int lookups = 0;
    std::vector<std::string> store_attempts;
};

class FakeSecretStore final : public SecretStore {
public:
    explicit FakeSecretStore(std::shared_ptr<FakeStoreState> state) : m_state(std::move(state)) {}

    SecretLookup lookup() override {
        ++m_state->lookups;
        switch (m_state->mode) {
            case FakeStoreState::Mode::Unavailable:
                return SecretLookup{Status::Unavailable, {}, "no service"};
            case FakeStoreState::Mode::Fails:
                return SecretLookup{Status::Failed, {}, "collection is locked"};
            case FakeStoreState::Mode::Answers:
                break;
        }
        if (m_state->secret) return SecretLookup{Status::Found, *m_state->secret, {}};
        return SecretLookup{Status::Missing, {}, {}};
    }

    murmelo::Result<void> store(std::string_view secret) override {
        m_state->store_attempts.emplace_back(secret);
        if (m_state->mode != FakeStoreState::Mode::Answers || m_state->refuse_store)
            return murmelo::make_error("refused");
        m_state->secret = std::string(secret);
        return {};
    }

private:
    std::shared_ptr<FakeStoreState> m_state;
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every file and link below `root`, directories left out.
std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string random_key() {
    std::string key(32, '\0');
    randombytes_buf(key.data(), key.size());
    return key;
}

std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

std::optional<std::string> unbase64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// Opens a sealed blob with libsodium directly: pins the on-disk form independently of the
// class under test.
std::optional<std::string> open_by_hand(std::string_view sealed, std::string_view key) {
    if (sealed.size() < sealed_overhead || key.size() != 32) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - sealed_overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + 28,
                                   sealed.size() - 28, bytes + 4,
                                   reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return std::nullopt;
    return plain;
}

class LinuxDataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    std::unique_ptr<LinuxDataProtection> make(std::unique_ptr<SecretStore> store) const {
        return std::make_unique<LinuxDataProtection>(m_paths, std::move(store));
    }
    std::unique_ptr<LinuxDataProtection> make_file_only() const {
        return make(std::make_unique<NoSecretStore>());
    }
    std::unique_ptr<LinuxDataProtection> make_with(std::shared_ptr<FakeStoreState> state,
                                                   const fs::path& home) const {
        return std::make_unique<LinuxDataProtection>(
            paths_for_home(home), std::make_unique<FakeSecretStore>(std::move(state)));
    }

    fs::path data_dir() const { return *m_paths.data_dir(); }
    fs::path key_file() const { return data_dir() / "data-protection.key"; }

    TempDir m_temp;
    const fs::path m_home = m_temp.path() / "home";
    const LinuxAppPaths m_paths = paths_for_home(m_home);
};

TEST_F(LinuxDataProtectionTest, RoundTripsAnyBytes) {
    std::string long_bytes(4096, '\0');
    for (std::size_t i = 0; i < long_bytes.size(); ++i)
        long_bytes[i] = static_cast<char>(i * 31 + 7);
    const std::vector<std::string> inputs = {
        "",
        "a",
        "correct horse battery staple",
        std::string("\0\xff\xfe\x80\xc0\xaf\n\r\0", 9),
        "\xf0\x9f\x94\x91 caf\xc3\xa9",
        long_bytes,
    };
    auto protection = make_file_only();
    for (const auto& plain : inputs) {
        SCOPED_TRACE(plain.size());
        auto sealed = protection->protect(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(sealed->size(), plain.size() + sealed_overhead);
        auto opened = protection->unprotect(*sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
}

TEST_F(LinuxDataProtectionTest, SealedFormIsTagNonceAndSecretbox) {
    const std::string plain = "correct horse battery staple";
    auto protection = make_file_only();
    auto first = protection->protect(plain);
    auto second = protection->protect(plain);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(first->substr(0, 4), "MDP1");
    EXPECT_NE(first->substr(4, 24), second->substr(4, 24)) << "nonces must be fresh";
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->find(plain), std::string::npos);
    EXPECT_EQ(first->find("horse"), std::string::npos);

    const std::string key = read_bytes(key_file());
    EXPECT_EQ(open_by_hand(*first, key), plain);
    EXPECT_EQ(open_by_hand(*second, key), plain);
}

TEST_F(LinuxDataProtectionTest, AnotherUsersKeyCannotOpen) {
    auto mine = make_file_only();
    auto no_store = std::make_shared<FakeStoreState>();
    no_store->mode = FakeStoreState::Mode::Unavailable;
    auto theirs = make_with(no_store, m_temp.path() / "other-home");
    auto sealed_by_me = mine->protect("my password");
    auto sealed_by_them = theirs->protect("their password");
    ASSERT_TRUE(sealed_by_me && sealed_by_them);

    auto opened = theirs->unprotect(*sealed_by_me);
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    EXPECT_FALSE(mine->unprotect(*sealed_by_them));
    EXPECT_NE(read_bytes(key_file()),
              read_bytes(m_temp.path() /
                         "other-home/.local/share/app.murmelo.helper/data-protection.key"));
}

TEST_F(LinuxDataProtectionTest, EveryChangedByteIsRejected) {
    auto protection = make_file_only();
    auto sealed = protection->protect("remote access password");
    ASSERT_TRUE(sealed);
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        const char* part = i < 4 ? "tag" : i < 28 ? "nonce" : i < 44 ? "mac" : "ciphertext";
        for (int flip : {0x01, 0x80}) {
            SCOPED_TRACE(std::string(part) + " byte " + std::to_string(i));
            std::string changed = *sealed;
            changed[i] = static_cast<char>(static_cast<unsigned char>(changed[i]) ^ flip);
            auto opened = protection->unprotect(changed);
            EXPECT_FALSE(opened);
            if (!opened) {
                EXPECT_FALSE(opened.error().empty());
            }
        }
    }
}

TEST_F(LinuxDataProtectionTest, TruncatedOrExtendedDataIsRejected) {
    auto protection = make_file_only();
    auto sealed = protection->protect("remote access password");
    ASSERT_TRUE(sealed);
    for (std::size_t length = 0; length < sealed->size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(protection->unprotect(sealed->substr(0, length)));
    }
    EXPECT_FALSE(protection->unprotect(*sealed + '\0'));
}

TEST_F(LinuxDataProtectionTest, PlainTextIsNotTakenForSealedData) {
    auto protection = make_file_only();
    ASSERT_TRUE(protection->load_key());
    for (std::string text : {"hunter2", "MDP1 but a plain password that is long enough to pass"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(protection->unprotect(text));
    }
}

TEST_F(LinuxDataProtectionTest, KeyFileIsPrivateAndInTheDataDirectory) {
    auto protection = make_file_only();
    ASSERT_TRUE(protection->protect("x"));

    EXPECT_EQ(protection->key_file_path(), key_file());
    EXPECT_EQ(files_under(m_temp.path()), std::vector<fs::path>{key_file()});
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_FALSE(fs::exists(*m_paths.settings_dir()));
}

TEST_F(LinuxDataProtectionTest, OpenDataDirectoryIsRestrictedWhenTheKeyFileIsMade) {
    fs::create_directories(data_dir() / "logs");
    ASSERT_EQ(::chmod(data_dir().c_str(), 0755), 0);
    write_bytes(data_dir() / "logs/updater.log", "log line\n", 0644);

    ASSERT_TRUE(make_file_only()->load_key());
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(read_bytes(data_dir() / "logs/updater.log"), "log line\n");
}

TEST_F(LinuxDataProtectionTest, KeyPersistsAcrossObjects) {
    auto sealed = make_file_only()->protect("kept for later");
    ASSERT_TRUE(sealed);
    const std::string key = read_bytes(key_file());

    auto later = make_file_only();
    auto opened = later->unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "kept for later");
    ASSERT_TRUE(later->protect("more"));
    EXPECT_EQ(read_bytes(key_file()), key);
}

TEST_F(LinuxDataProtectionTest, OpeningBeforeAnyKeyExistsCreatesNone) {
    auto state = std::make_shared<FakeStoreState>();
    auto protection = make_with(state, m_home);
    const std::string blob = "MDP1" + std::string(60, 'x');

    auto opened = protection->unprotect(blob);
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    EXPECT_TRUE(state->store_attempts.empty());
    EXPECT_TRUE(files_under(m_temp.path()).empty());

    // The first protect still makes one.
    ASSERT_TRUE(protection->protect("x"));
    EXPECT_EQ(state->store_attempts.size(), 1u);
}

struct RefusedKeyFile {
    const char* name;
    std::function<void(const fs::path& key_file, const fs::path& scratch)> prepare;
    const char* expected_text;
};

class RefusedKeyFileTest : public LinuxDataProtectionTest,
                           public ::testing::WithParamInterface<RefusedKeyFile> {};

TEST_P(RefusedKeyFileTest, IsReportedAndLeftUntouched) {
    const fs::path scratch = m_temp.path() / "scratch";
    fs::create_directories(scratch);
    GetParam().prepare(key_file(), scratch);
    if (HasFatalFailure() || IsSkipped()) return;
    const auto files_before = files_under(m_temp.path());
    const std::string bytes_before = read_bytes(key_file());
    const mode_t mode_before = mode_of(key_file());

    auto state = std::make_shared<FakeStoreState>();
    auto protection = make_with(state, m_home);
    auto sealed = protection->protect("secret");
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().find(key_file().string()), std::string::npos) << sealed.error();
    EXPECT_NE(sealed.error().find(GetParam().expected_text), std::string::npos) << sealed.error();
    EXPECT_FALSE(protection->unprotect("MDP1" + std::string(60, 'x')));

    EXPECT_TRUE(state->store_attempts.empty()) << "no new key may replace the existing one";
    EXPECT_EQ(files_under(m_temp.path()), files_before);
    EXPECT_EQ(read_bytes(key_file()), bytes_before);
    EXPECT_EQ(mode_of(key_file()), mode_before);
}

void write_key_with_mode(const fs::path& key_file, mode_t mode) {
    write_bytes(key_file, random_key(), mode);
}

INSTANTIATE_TEST_SUITE_P(
    KeyFile, RefusedKeyFileTest,
    ::testing::Values(
        RefusedKeyFile{"world_readable",
                       [](const fs::path& key, const fs::path&) { write_key_with_mode(key, 0644); },
                       "mode 0644"},
        RefusedKeyFile{"group_readable",
                       [](const fs::path& key, const fs::path&) { write_key_with_mode(key, 0640); },
                       "mode 0640"},
        RefusedKeyFile{"other_writable",
                       [](const fs::path& key, const fs::path&) { write_key_with_mode(key, 0602); },
                       "mode 0602"},
        RefusedKeyFile{"too_short",
                       [](const fs::path& key, const fs::path&) {
                           write_bytes(key, random_key().substr(0, 31), 0600);
                       },
                       "damaged"},
        RefusedKeyFile{"base64_text_instead_of_raw_bytes",
                       [](const fs::path& key, const fs::path&) {
                           write_bytes(key, base64(random_key()), 0600);
                       },
                       "damaged"},
        RefusedKeyFile{"symbolic_link",
                       [](const fs::path& key, const fs::path& scratch) {
                           write_key_with_mode(scratch / "elsewhere.key", 0600);
                           fs::create_directories(key.parent_path());
                           fs::create_symlink(scratch / "elsewhere.key", key);
                       },
                       "symbolic link"},
        RefusedKeyFile{"owned_by_someone_else",
                       [](const fs::path& key, const fs::path&) {
                           write_key_with_mode(key, 0600);
                           if (::chown(key.c_str(), 65534, 65534) != 0)
                               GTEST_SKIP() << "changing the owner needs root";
                       },
                       "another user"}),
    [](const ::testing::TestParamInfo<RefusedKeyFile>& param_info) {
        return std::string(param_info.param.name);
    });

// ---- with a secret store ----

TEST_F(LinuxDataProtectionTest, AnsweringStoreKeepsTheKeyAndNoFileIsWritten) {
    auto state = std::make_shared<FakeStoreState>();
    auto sealed = make_with(state, m_home)->protect("in the keyring");
    ASSERT_TRUE(sealed) << sealed.error();

    ASSERT_EQ(state->store_attempts.size(), 1u);
    ASSERT_TRUE(state->secret);
    const auto key = unbase64(*state->secret);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(open_by_hand(*sealed, *key), "in the keyring");
    EXPECT_TRUE(files_under(m_temp.path()).empty());

    // The same user later: the key comes back from the store.
    auto later = make_with(state, m_home);
    auto opened = later->unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "in the keyring");
    EXPECT_EQ(state->store_attempts.size(), 1u);
    EXPECT_FALSE(make_file_only()->unprotect(*sealed));
}

TEST_F(LinuxDataProtectionTest, KeyInTheStoreWinsOverAKeyFile) {
    auto file_only = make_file_only();
    auto sealed_with_file_key = file_only->protect("old");
    ASSERT_TRUE(sealed_with_file_key);
    const std::string file_key = read_bytes(key_file());

    const std::string store_key = random_key();
    auto state = std::make_shared<FakeStoreState>();
    state->secret = base64(store_key);
    auto protection = make_with(state, m_home);
    auto sealed = protection->protect("new");
    ASSERT_TRUE(sealed) << sealed.error();

    EXPECT_EQ(open_by_hand(*sealed, store_key), "new");
    EXPECT_FALSE(protection->unprotect(*sealed_with_file_key));
    EXPECT_FALSE(file_only->unprotect(*sealed));
    EXPECT_TRUE(state->store_attempts.empty());
    EXPECT_EQ(read_bytes(key_file()), file_key);
}

TEST_F(LinuxDataProtectionTest, KeyFileIsUsedWhenTheStoreHasNoKey) {
    auto sealed = make_file_only()->protect("from before the keyring");
    ASSERT_TRUE(sealed);

    auto state = std::make_shared<FakeStoreState>();
    auto opened = make_with(state, m_home)->unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "from before the keyring");
    EXPECT_TRUE(state->store_attempts.empty());
}

TEST_F(LinuxDataProtectionTest, UnansweredOrRefusingStoreLeavesTheKeyInTheFile) {
    struct Case {
        const char* name;
        FakeStoreState::Mode mode;
        bool refuse_store;
        std::size_t store_attempts;
    };
    for (const Case& c : {Case{"unavailable", FakeStoreState::Mode::Unavailable, false, 0},
                          Case{"store_refused", FakeStoreState::Mode::Answers, true, 1}}) {
        SCOPED_TRACE(c.name);
        const fs::path home = m_temp.path() / c.name;
        auto state = std::make_shared<FakeStoreState>();
        state->mode = c.mode;
        state->refuse_store = c.refuse_store;
        auto sealed = make_with(state, home)->protect("fallback");
        ASSERT_TRUE(sealed) << sealed.error();

        const fs::path file = home / ".local/share/app.murmelo.helper/data-protection.key";
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(open_by_hand(*sealed, read_bytes(file)), "fallback");
        ASSERT_EQ(state->store_attempts.size(), c.store_attempts);
        if (c.store_attempts == 1) {  // the refused copy and the file hold the same key
            EXPECT_EQ(unbase64(state->store_attempts[0]), read_bytes(file));
        }
    }
}

TEST_F(LinuxDataProtectionTest, FailingStoreIsAnErrorAndNothingIsReplaced) {
    auto sealed_earlier = make_file_only()->protect("earlier");
    ASSERT_TRUE(sealed_earlier);
    const auto files_before = files_under(m_temp.path());
    const std::string key_before = read_bytes(key_file());

    const fs::path fresh_home = m_temp.path() / "fresh";
    for (const fs::path& home : {m_home, fresh_home}) {
        SCOPED_TRACE(home);
        auto state = std::make_shared<FakeStoreState>();
        state->mode = FakeStoreState::Mode::Fails;
        auto protection = make_with(state, home);
        auto sealed = protection->protect("x");
        ASSERT_FALSE(sealed);
        EXPECT_NE(sealed.error().find("collection is locked"), std::string::npos) << sealed.error();
        EXPECT_FALSE(protection->unprotect(*sealed_earlier));
        EXPECT_TRUE(state->store_attempts.empty());
    }
    EXPECT_EQ(files_under(m_temp.path()), files_before);
    EXPECT_EQ(read_bytes(key_file()), key_before);
}

TEST_F(LinuxDataProtectionTest, InvalidKeyInTheStoreIsAnErrorAndKept) {
    for (std::string stored :
         {std::string("not base64 at all!"), base64(random_key().substr(0, 16)),
          base64(random_key() + "x"), std::string()}) {
        SCOPED_TRACE(stored);
        auto state = std::make_shared<FakeStoreState>();
        state->secret = stored;
        auto sealed = make_with(state, m_home)->protect("x");
        ASSERT_FALSE(sealed);
        EXPECT_NE(sealed.error().find("not valid"), std::string::npos) << sealed.error();
        EXPECT_TRUE(state->store_attempts.empty());
        EXPECT_EQ(state->secret, stored);
    }
    EXPECT_TRUE(files_under(m_temp.path()).empty());
}

TEST_F(LinuxDataProtectionTest, KeyIsLookedUpOncePerObject) {
    auto state = std::make_shared<FakeStoreState>();
    auto protection = make_with(state, m_home);
    for (int i = 0; i < 3; ++i) {
        auto sealed = protection->protect("again");
        ASSERT_TRUE(sealed);
        ASSERT_TRUE(protection->unprotect(*sealed));
    }
    EXPECT_EQ(state->lookups, 1);
    EXPECT_EQ(state->store_attempts.size(), 1u);
}

TEST_F(LinuxDataProtectionTest, WithoutDataDirectoryOnlyTheStoreCanKeepTheKey) {
    const LinuxAppPaths no_home(fake_env({}));
    ASSERT_FALSE(no_home.data_dir());

    auto without_store =
        LinuxDataProtection(no_home, std::make_unique<NoSecretStore>()).protect("x");
    ASSERT_FALSE(without_store);
    EXPECT_NE(without_store.error().find("data directory"), std::string::npos);

    auto state = std::make_shared<FakeStoreState>();
    LinuxDataProtection with_store(no_home, std::make_unique<FakeSecretStore>(state));
    auto sealed = with_store.protect("x");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(with_store.unprotect(*sealed).value(), "x");
    EXPECT_FALSE(with_store.key_file_path());
}

// ---- LibsecretStore ----

TEST(LibsecretStore, WithoutSessionBusIsUnavailableWithoutAskingLibsecret) {
    for (const auto& env : {fake_env({}), fake_env({{"DBUS_SESSION_BUS_ADDRESS", ""}})}) {
        LibsecretStore store(env);
        EXPECT_EQ(store.lookup().status, Status::Unavailable);
        EXPECT_FALSE(store.store("c2VjcmV0"));
    }
}

// Runs against a real Secret Service only when asked to (it writes to the session's default
// keyring): under dbus-run-session with a throwaway gnome-keyring and HOME.
class LibsecretStoreIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!murmelo::platform::read_process_env("MURMELO_SECRET_SERVICE_TEST"))
            GTEST_SKIP() << "set MURMELO_SECRET_SERVICE_TEST=1 inside a throwaway session";
        if (!murmelo::platform::read_process_env("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset";
        ASSERT_GE(sodium_init(), 0);
        std::array<unsigned char, 8> random{};
        randombytes_buf(random.data(), random.size());
        std::array<char, 17> hex{};
        sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
        m_purpose = std::string("test-") + hex.data();
    }

    std::string m_purpose;
};

TEST_F(LibsecretStoreIntegration, StoresAndFindsTheSecret) {
    LibsecretStore store(murmelo::platform::read_process_env, m_purpose);
    ASSERT_EQ(store.lookup().status, Status::Missing) << store.lookup().error;

    auto stored = store.store("c2VjcmV0IGtleQ==");
    ASSERT_TRUE(stored) << stored.error();
    const SecretLookup found = store.lookup();
    ASSERT_EQ(found.status, Status::Found) << found.error;
    EXPECT_EQ(found.secret, "c2VjcmV0IGtleQ==");

    LibsecretStore other_purpose(murmelo::platform::read_process_env, m_purpose + "-other");
    EXPECT_EQ(other_purpose.lookup().status, Status::Missing);
}

TEST_F(LibsecretStoreIntegration, DataProtectionKeepsItsKeyInTheService) {
    const TempDir temp;
    const LinuxAppPaths paths = paths_for_home(temp.path());
    auto sealed = LinuxDataProtection(paths, std::make_unique<LibsecretStore>(
                                                 murmelo::platform::read_process_env, m_purpose))
                      .protect("kept in the keyring");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(files_under(temp.path()).empty());

    LinuxDataProtection later(
        paths, std::make_unique<LibsecretStore>(murmelo::platform::read_process_env, m_purpose));
    auto opened = later.unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "kept in the keyring");
    EXPECT_FALSE(LinuxDataProtection(paths, std::make_unique<NoSecretStore>()).unprotect(*sealed));
}

}  // namespace
