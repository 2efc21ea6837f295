#include "platform/linux/single_instance_socket.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <thread>
#include <utility>

#include "core/os_error.h"
#include "platform/linux/unique_fd.h"

namespace murmelo::platform {

namespace {

constexpr std::size_t header_bytes = 4;
constexpr std::size_t max_pending_connections = 8;
constexpr auto connect_retry_interval = std::chrono::milliseconds(20);
constexpr int connect_attempts = 100;
constexpr int send_timeout_seconds = 5;

bool is_private_directory(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return make_error("the socket path " + text + " is too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

std::string encode_message(const std::vector<std::string>& arguments) {
    std::string payload;
    for (const auto& argument : arguments) {
        payload += argument;
        payload += '\0';
    }
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string message(header_bytes, '\0');
    for (std::size_t i = 0; i < header_bytes; ++i)
        message[i] = static_cast<char>((size >> (8 * (header_bytes - 1 - i))) & 0xff);
    return message + payload;
}

std::uint32_t decode_length(std::string_view header) {
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < header_bytes; ++i)
        size = (size << 8) | static_cast<unsigned char>(header[i]);
    return size;
}

std::optional<std::vector<std::string>> decode_arguments(std::string_view payload) {
    std::vector<std::string> arguments;
    if (payload.empty()) return arguments;
    if (payload.back() != '\0') return std::nullopt;
    std::size_t start = 0;
    while (start < payload.size()) {
        auto end = payload.find('\0', start);
        arguments.emplace_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a primary that goes away mid-send must not kill us with SIGPIPE.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return os_error("could not hand the arguments to the running instance", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

}  // namespace

struct SocketSingleInstance::Primary {
    struct Connection {
        Primary* owner = nullptr;
        UniqueFd fd;
        guint source = 0;
        std::string buffer;

        ~Connection() {
            if (source != 0) g_source_remove(source);
        }
    };

    UniqueFd lock;
    UniqueFd listener;
    guint listen_source = 0;
    std::filesystem::path socket_path;
    std::function<void(std::vector<std::string>)> on_second_launch;
    std::list<std::unique_ptr<Connection>> connections;

    ~Primary() {
        connections.clear();
        if (listen_source != 0) g_source_remove(listen_source);
        if (listener.valid()) ::unlink(socket_path.c_str());
        // The lock file stays: removing it would let a third process lock a fresh file while a
        // second one still holds the old one.
    }

    void drop(Connection* connection) {
        connection->source = 0;  // the source is being dispatched and ends with G_SOURCE_REMOVE
        connections.remove_if(
            [connection](const auto& entry) { return entry.get() == connection; });
    }

    static gboolean on_listener_ready(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Primary*>(data);
        for (;;) {
            UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client.valid()) {
                if (errno == EINTR) continue;
                break;  // EAGAIN, or an error that the next readiness reports again
            }
            // The folder is private already; the peer check also holds if someone loosens it.
            if (peer_uid(client.get()) != ::getuid()) continue;
            if (self->connections.size() >= max_pending_connections) continue;
            auto connection = std::make_unique<Connection>();
            connection->owner = self;
            connection->fd = std::move(client);
            connection->source = g_unix_fd_add(
                connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                on_connection_ready, connection.get());
            self->connections.push_back(std::move(connection));
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_connection_ready(gint fd, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        Primary* self = connection->owner;
        char chunk[4096];
        for (;;) {
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            if (got <= 0) {
                // End of stream (or an error) before a whole message: nothing to announce.
                self->drop(connection);
                return G_SOURCE_REMOVE;
            }
            connection->buffer.append(chunk, static_cast<std::size_t>(got));
            if (connection->buffer.size() < header_bytes) continue;
            std::size_t size = decode_length(connection->buffer);
            if (size > max_message_bytes || connection->buffer.size() > header_bytes + size) {
                self->drop(connection);
                return G_SOURCE_REMOVE;
            }
            if (connection->buffer.size() < header_bytes + size) continue;
            auto arguments =
                decode_arguments(std::string_view(connection->buffer).substr(header_bytes));
            self->drop(connection);
            if (arguments && self->on_second_launch) {
                // Copied: the handler may destroy the instance object and with it this Primary.
                auto handler = self->on_second_launch;
                handler(std::move(*arguments));
            }
            return G_SOURCE_REMOVE;
        }
    }
};

SocketSingleInstance::SocketSingleInstance(std::string_view app_id, const EnvReader& env)
    : m_app_id(app_id) {
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::filesystem::path path(*runtime);
        // The XDG rules promise a private folder; one that is not is no place for the socket.
        if (path.is_absolute() && is_private_directory(path)) m_runtime_dir = path;
    }
    m_directory = m_runtime_dir ? *m_runtime_dir
                                : std::filesystem::path("/tmp") /
                                      (m_app_id + "-" + std::to_string(::getuid()));
    m_socket_path = m_directory / (m_app_id + ".socket");
}

SocketSingleInstance::~SocketSingleInstance() = default;

const std::filesystem::path& SocketSingleInstance::socket_path() const { return m_socket_path; }

Result<InstanceRole> SocketSingleInstance::acquire(
    const std::vector<std::string>& arguments,
    std::function<void(std::vector<std::string>)> on_second_launch) {
    if (m_acquired) return make_error("the single-instance check already ran");
    m_acquired = true;

    if (!m_runtime_dir) {
        if (::mkdir(m_directory.c_str(), 0700) != 0 && errno != EEXIST)
            return os_error("could not create " + m_directory.string(), errno);
        if (!is_private_directory(m_directory))
            return make_error("the folder " + m_directory.string() +
                              " is not private to this user");
    }
    auto address = socket_address(m_socket_path);
    if (!address) return Error{address.error()};

    auto lock_path = m_directory / (m_app_id + ".lock");
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return os_error("could not open " + lock_path.string(), errno);

    int locked = 0;
    do {
        locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);

    if (locked == 0) {
        // We are the primary. A socket file left here belongs to a process that died while
        // holding the lock (flock locks end with their process), so it is stale.
        if (::unlink(m_socket_path.c_str()) != 0 && errno != ENOENT)
            return os_error("could not remove the stale socket " + m_socket_path.string(), errno);
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener.valid()) return os_error("could not create the instance socket", errno);
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address),
                   sizeof(sockaddr_un)) != 0)
            return os_error("could not bind " + m_socket_path.string(), errno);
        auto primary = std::make_unique<Primary>();
        primary->socket_path = m_socket_path;
        primary->listener = std::move(listener);  // from here on the destructor unlinks the socket
        if (::chmod(m_socket_path.c_str(), 0600) != 0)
            return os_error("could not restrict " + m_socket_path.string(), errno);
        if (::listen(primary->listener.get(), 16) != 0)
            return os_error("could not listen on " + m_socket_path.string(), errno);
        primary->lock = std::move(lock);
        primary->on_second_launch = std::move(on_second_launch);
        primary->listen_source = g_unix_fd_add(primary->listener.get(), G_IO_IN,
                                               Primary::on_listener_ready, primary.get());
        m_primary = std::move(primary);
        return InstanceRole::Primary;
    }
    if (errno != EWOULDBLOCK) return os_error("could not lock " + lock_path.string(), errno);

    std::string message = encode_message(arguments);
    if (message.size() - header_bytes > max_message_bytes)
        return make_error("the arguments are too long to hand to the running instance");

    UniqueFd client;
    int last_error = 0;
    // The primary holds the lock from just before it binds, so a refused or missing socket
    // means it is still starting: try again for a short while.
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        client = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client.valid()) return os_error("could not create the instance socket", errno);
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address),
                      sizeof(sockaddr_un)) == 0) {
            last_error = 0;
            break;
        }
        last_error = errno;
        if (last_error != ECONNREFUSED && last_error != ENOENT && last_error != EAGAIN &&
            last_error != EINTR)
            break;
        std::this_thread::sleep_for(connect_retry_interval);
    }
    if (last_error != 0) return os_error("the running instance does not answer", last_error);
    if (peer_uid(client.get()) != ::getuid())
        return make_error("the instance socket belongs to another user");

    timeval timeout{send_timeout_seconds, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (auto sent = send_all(client.get(), message); !sent) return Error{sent.error()};
    return InstanceRole::Secondary;
}

}  // namespace murmelo::platform
