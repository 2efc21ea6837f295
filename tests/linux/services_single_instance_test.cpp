#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "linux/services_test_support.h"
#include "platform/linux/single_instance_socket.h"
#include "unit/temp_dir.h"

namespace murmelo::platform {
namespace {

using testing_support::iterate_until;
using testing_support::TempDir;

std::string unique_app_id() {
    std::random_device random;
    return "app.murmelo.test-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

EnvReader runtime_env(const std::filesystem::path& runtime_dir) {
    return [runtime_dir](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_RUNTIME_DIR") return runtime_dir.string();
        return std::nullopt;
    };
}

EnvReader empty_env() {
    return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

std::string length_prefixed(std::uint32_t length, const std::string& payload) {
    std::string message{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                        static_cast<char>(length >> 8), static_cast<char>(length)};
    return message + payload;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        std::filesystem::permissions(m_runtime.path(), std::filesystem::perms::owner_all);
    }

    std::unique_ptr<SocketSingleInstance> make_instance() {
        return std::make_unique<SocketSingleInstance>(m_app_id, runtime_env(m_runtime.path()));
    }

    // A primary that records every second launch.
    std::unique_ptr<SocketSingleInstance> make_primary() {
        auto primary = make_instance();
        auto role = primary->acquire({"first"}, [this](std::vector<std::string> arguments) {
            m_launches.push_back(std::move(arguments));
        });
        EXPECT_TRUE(role.has_value()) << role.error();
        EXPECT_EQ(*role, InstanceRole::Primary);
        return primary;
    }

    // Sends raw bytes as a client would and waits until the primary hangs up on it.
    void send_raw_and_wait_for_hangup(const std::string& bytes, bool close_write) {
        FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        auto address = address_of(make_instance()->socket_path());
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        if (close_write) ::shutdown(client.get(), SHUT_WR);
        bool hung_up = iterate_until([&] {
            char byte = 0;
            ssize_t got = ::recv(client.get(), &byte, 1, 0);
            return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
        EXPECT_TRUE(hung_up) << "the primary kept the connection open";
    }

    TempDir m_runtime;
    std::string m_app_id = unique_app_id();
    std::vector<std::vector<std::string>> m_launches;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToThePrimary) {
    auto primary = make_primary();
    const std::vector<std::string> arguments{"murmelo://login?ticket=abc_-1", "two words", "",
                                             "ünï\ncode", "--flag=$(echo no)"};

    auto second = make_instance();
    auto role = second->acquire(arguments,
                                [](std::vector<std::string>) { ADD_FAILURE() << "not a primary"; });

    ASSERT_TRUE(role.has_value()) << role.error();
    EXPECT_EQ(*role, InstanceRole::Secondary);
    ASSERT_TRUE(iterate_until([&] { return !m_launches.empty(); }));
    ASSERT_EQ(m_launches.size(), 1u);
    EXPECT_EQ(m_launches[0], arguments);
}

TEST_F(SingleInstanceTest, EachLaunchIsAnnouncedSeparately) {
    auto primary = make_primary();

    for (const auto& arguments : {std::vector<std::string>{"a"}, std::vector<std::string>{},
                                  std::vector<std::string>{"b", "c"}}) {
        auto role = make_instance()->acquire(arguments, {});
        ASSERT_TRUE(role.has_value()) << role.error();
        EXPECT_EQ(*role, InstanceRole::Secondary);
        ASSERT_TRUE(iterate_until([&] { return !m_launches.empty(); }));
        EXPECT_EQ(m_launches.front(), arguments);
        m_launches.clear();
    }
}

TEST_F(SingleInstanceTest, SocketIsPrivateAndRemovedWithThePrimary) {
    auto primary = make_primary();
    auto path = primary->socket_path();
    EXPECT_EQ(path.parent_path(), m_runtime.path());
    EXPECT_EQ(path.filename(), m_app_id + ".socket");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    primary.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    // The lock went with it: the next launch is primary again.
    auto next = make_primary();
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedPrimaryIsReplaced) {
    auto path = make_instance()->socket_path();
    {
        // What a crashed primary leaves: a bound socket file nobody listens on.
        FileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto address = address_of(path);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(path));

    auto primary = make_primary();
    auto role = make_instance()->acquire({"after crash"}, {});

    ASSERT_TRUE(role.has_value()) << role.error();
    EXPECT_EQ(*role, InstanceRole::Secondary);
    ASSERT_TRUE(iterate_until([&] { return !m_launches.empty(); }));
    EXPECT_EQ(m_launches[0], std::vector<std::string>{"after crash"});
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndThePrimaryKeepsServing) {
    auto primary = make_primary();
    const std::uint32_t too_long =
        static_cast<std::uint32_t>(SocketSingleInstance::max_message_bytes + 1);
    struct Case {
        const char* name;
        std::string bytes;
        bool close_write;
    };
    const Case cases[] = {
        {"length over the limit", length_prefixed(too_long, std::string(1000, 'x')), false},
        {"huge length", length_prefixed(0xffffffffu, "x"), false},
        {"ends before the announced length", length_prefixed(10, std::string("abc\0", 4)), true},
        {"argument without terminator", length_prefixed(3, "abc"), false},
        {"bytes after the message", length_prefixed(2, std::string("a\0", 2)) + "zz", false},
        {"only part of the header", std::string(2, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send_raw_and_wait_for_hangup(c.bytes, c.close_write);
    }
    EXPECT_TRUE(m_launches.empty());

    auto role = make_instance()->acquire({"still", "working"}, {});
    ASSERT_TRUE(role.has_value()) << role.error();
    ASSERT_TRUE(iterate_until([&] { return !m_launches.empty(); }));
    EXPECT_EQ(m_launches[0], (std::vector<std::string>{"still", "working"}));
}

TEST_F(SingleInstanceTest, OversizedArgumentsAreRefusedBySecondLaunch) {
    auto primary = make_primary();
    std::vector<std::string> arguments{std::string(SocketSingleInstance::max_message_bytes, 'x')};

    auto role = make_instance()->acquire(arguments, {});

    ASSERT_FALSE(role.has_value());
    EXPECT_NE(role.error().find("too long"), std::string::npos) << role.error();
    // Nothing reached the primary; a later launch does.
    ASSERT_TRUE(make_instance()->acquire({"small"}, {}).has_value());
    ASSERT_TRUE(iterate_until([&] { return !m_launches.empty(); }));
    EXPECT_EQ(m_launches, (std::vector<std::vector<std::string>>{{"small"}}));
}

TEST_F(SingleInstanceTest, AcquireRunsOnce) {
    auto primary = make_primary();
    auto again = primary->acquire({}, {});
    EXPECT_FALSE(again.has_value());
}

TEST_F(SingleInstanceTest, ConnectionFromAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto primary = make_primary();
    auto path = primary->socket_path();
    // Open the way on purpose, so that only the peer check stands between the user and the handler.
    ::chmod(m_runtime.path().c_str(), 0755);
    ::chmod(path.c_str(), 0777);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto address = address_of(path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        std::string message = length_prefixed(5, std::string("intr\0", 5));
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char byte = 0;
        // The primary closes the connection unread: end of stream, or a reset for the unread bytes.
        ssize_t got = ::recv(fd, &byte, 1, 0);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
    }
    int status = -1;
    ASSERT_TRUE(iterate_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ::chmod(m_runtime.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(m_launches.empty());
}

TEST(SingleInstanceFallbackTest, PrivateFolderUnderTmpWithoutRuntimeDir) {
    const std::string app_id = unique_app_id();
    TempDir shared_runtime;
    std::filesystem::permissions(shared_runtime.path(),
                                 std::filesystem::perms::all);  // not private: not used
    const EnvReader envs[] = {empty_env(), runtime_env(shared_runtime.path())};
    auto expected_dir = std::filesystem::path("/tmp") / (app_id + "-" + std::to_string(::getuid()));

    for (const auto& env : envs) {
        std::vector<std::string> received;
        {
            SocketSingleInstance primary(app_id, env);
            EXPECT_EQ(primary.socket_path(), expected_dir / (app_id + ".socket"));
            auto role = primary.acquire(
                {}, [&](std::vector<std::string> arguments) { received = arguments; });
            ASSERT_TRUE(role.has_value()) << role.error();
            EXPECT_EQ(*role, InstanceRole::Primary);

            struct stat info {};
            ASSERT_EQ(::lstat(expected_dir.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);

            ASSERT_TRUE(SocketSingleInstance(app_id, env).acquire({"x"}, {}).has_value());
            ASSERT_TRUE(iterate_until([&] { return !received.empty(); }));
            EXPECT_EQ(received, std::vector<std::string>{"x"});
        }
        std::filesystem::remove_all(expected_dir);
    }
}

TEST(SingleInstanceFallbackTest, FolderOpenToOthersIsRefused) {
    const std::string app_id = unique_app_id();
    auto folder = std::filesystem::path("/tmp") / (app_id + "-" + std::to_string(::getuid()));
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);

    auto role = SocketSingleInstance(app_id, empty_env()).acquire({}, {});

    EXPECT_FALSE(role.has_value());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace murmelo::platform
