// The updater against a real HTTP server on the loopback interface, signatures made by the
// minisign tool, and the real executable replacement.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/updates.h"
#include "core/crypto.h"
#include "core/file_io.h"
#include "platform/http_curl.h"
#include "platform/linux/installer_linux.h"
#include "platform/linux/process_setup.h"
#include "unit/temp_dir.h"

namespace murmelo {
namespace {

using testing_support::TempDir;

constexpr std::string_view package_name = "murmelo-helper";
// libcurl's global set-up is the process set-up's, as in the program.
class ProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { platform::set_up_process(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

// Serves fixed bodies by path, one connection at a time, with or without a Content-Length.
class LoopbackServer {
public:
    struct Route {
        std::string body;
        bool announce_size = true;
        std::string status = "200 OK";
        std::string location;
    };

    LoopbackServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 8) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    void route(const std::string& path, Route route) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }

private:
    void serve() {
        while (!m_stopping) {
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const auto start = request.find(' ') + 1;
            const auto path = request.substr(start, request.find(' ', start) - start);
            Route route{"", true, "404 Not Found", ""};
            {
                std::lock_guard lock(m_mutex);
                if (auto found = m_routes.find(path); found != m_routes.end())
                    route = found->second;
            }
            std::string response = "HTTP/1.1 " + route.status + "\r\nConnection: close\r\n";
            if (!route.location.empty()) response += "Location: " + route.location + "\r\n";
            if (route.announce_size)
                response += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
            response += "\r\n" + route.body;
            std::string_view rest(response);
            while (!rest.empty()) {
                const auto sent = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(sent));
            }
            ::close(client);
        }
    }

    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::thread m_thread;
};

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command + " (is the minisign package installed?)");
}

std::string read(const std::filesystem::path& path) {
    auto text = file_io::read_file(path);
    if (!text) throw std::runtime_error(text.error());
    return *text;
}

// Two minisign key pairs and a package, all made by the minisign tool.
struct SignedRelease {
    TempDir dir;
    std::string package = std::string(200'000, 'n') + "the new version";

    SignedRelease() {
        for (const char* name : {"release", "stranger"})
            run("minisign -G -W -q -p " + path(name + std::string(".pub")) + " -s " +
                path(name + std::string(".key")) + " >/dev/null");
        std::ofstream(dir.path() / "package", std::ios::binary) << package;
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    // The public key as the updater's configuration holds it: the Base64 of the whole file.
    std::string public_key() const {
        return crypto::base64_encode(read(dir.path() / "release.pub"));
    }

    std::string sign(const std::string& key = "release", const std::string& options = "") const {
        const auto signature = path("package.minisig");
        run("minisign -S -q " + options + " -s " + path(key + ".key") + " -m " + path("package") +
            " -x " + signature + " -t 'release 1.5.0' </dev/null");
        return read(signature);
    }
};

std::string manifest(const std::string& version, const std::string& package_url,
                     const std::string& signature) {
    nlohmann::json document = {
        {"version", version},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", package_url}, {"signature", crypto::base64_encode(signature)}}},
          {"windows-x86_64", {{"url", package_url + ".exe"}, {"signature", "unused"}}}}}};
    return document.dump();
}

struct Fixture {
    SignedRelease release;
    LoopbackServer server;
    platform::CurlHttpClient http{true};

    platform::UpdaterConfig config() const {
        return {
            server.url("/downloads/latest.json"), release.public_key(), "linux-x86_64", true, {}};
    }
    void offer(const std::string& version, const std::string& signature,
               const std::string& served_package, bool announce_size = true) {
        server.route("/downloads/latest.json",
                     {manifest(version, server.url("/pkg"), signature), true, "200 OK", ""});
        server.route("/pkg", {served_package, announce_size, "200 OK", ""});
    }
    // Check and download; the download's error or "verified".
    std::string check_and_download(std::vector<std::uint64_t>* progress = nullptr) {
        auto updater = app::Updater::create(config(), http);
        if (!updater) return "unavailable: " + updater.error();
        auto offered = updater->check(app::running_version);
        if (!offered) return "check failed: " + offered.error();
        if (!*offered) return "up to date";
        app::DownloadProgress tracker;
        auto package = updater->download(
            **offered, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
                if (auto percentage = tracker.add(length, total); percentage && progress)
                    progress->push_back(*percentage);
            });
        if (!package) return "download failed: " + package.error();
        return *package == release.package ? "verified" : "verified, but other bytes";
    }
};

TEST(UpdaterOverLoopback, SignaturesFromTheMinisignTool) {
    Fixture f;
    const std::string good = f.release.sign();
    auto altered_comment = good;
    altered_comment.replace(altered_comment.find("release 1.5.0"), 13, "release 9.9.9");
    struct Case {
        const char* name;
        std::string version;
        std::string signature;
        std::string served;
        std::string expected;
    } cases[] = {
        {"newer, pre-hashed", "1.5.0", good, f.release.package, "verified"},
        {"newer, legacy form", "1.5.0", f.release.sign("release", "-l"), f.release.package,
         "verified"},
        {"same version", "1.4.37", good, f.release.package, "up to date"},
        {"wrong key", "1.5.0", f.release.sign("stranger"), f.release.package,
         "download failed: the package was signed with a different key"},
        {"altered package", "1.5.0", good, f.release.package + "!",
         "download failed: the package signature does not verify"},
        {"altered trusted comment", "1.5.0", altered_comment, f.release.package,
         "download failed: the signature's trusted comment does not verify"},
        {"truncated signature", "1.5.0", good.substr(0, good.size() - 30), f.release.package,
         "download failed: the signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        f.offer(c.version, c.signature, c.served);
        EXPECT_EQ(f.check_and_download(), c.expected) << c.name;
    }
}

TEST(UpdaterOverLoopback, ProgressNeedsAnAnnouncedSize) {
    Fixture f;
    std::vector<std::uint64_t> progress;
    f.offer("1.5.0", f.release.sign(), f.release.package, true);
    ASSERT_EQ(f.check_and_download(&progress), "verified");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end())
        << "a value came twice";

    progress.clear();
    f.offer("1.5.0", f.release.sign(), f.release.package, false);
    ASSERT_EQ(f.check_and_download(&progress), "verified");
    EXPECT_EQ(progress, std::vector<std::uint64_t>{});
}

TEST(UpdaterOverLoopback, TransportFailures) {
    Fixture f;
    f.offer("1.5.0", f.release.sign(), f.release.package);
    // A port nothing listens on: bind one, then close it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";

    struct Case {
        const char* name;
        std::string endpoint;
        std::function<void()> arrange;
        std::string starts_with;
    } cases[] = {
        {"no server", closed, [] {}, "check failed: download from " + closed + " failed: "},
        {"missing manifest", f.server.url("/nothing.json"), [] {}, "check failed: download from "},
        {"redirect to plain http", f.server.url("/moved.json"),
         [&] {
             f.server.route("/moved.json",
                            {"", true, "302 Found", f.server.url("/downloads/latest.json")});
         },
         "check failed: download from "},
        {"manifest too large", f.server.url("/big.json"),
         [&] {
             f.server.route("/big.json",
                            {std::string(app::max_manifest_bytes + 1, ' '), true, "200 OK", ""});
         },
         "check failed: the download from "},
        {"not loopback over http", "http://192.0.2.1/latest.json", [] {},
         "unavailable: update addresses must use https"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto config = f.config();
        config.endpoint = c.endpoint;
        auto updater = app::Updater::create(config, f.http);
        std::string outcome;
        if (!updater) {
            outcome = "unavailable: " + updater.error();
        } else {
            auto offered = updater->check(app::running_version);
            outcome = offered ? "checked" : "check failed: " + offered.error();
        }
        EXPECT_TRUE(outcome.starts_with(c.starts_with)) << c.name << ": " << outcome;
    }
}

TEST(ExecutableReplacer, PutsTheNewVersionInPlace) {
    TempDir dir;
    const auto program = dir.path() / "murmelo_helper";
    std::ofstream(program, std::ios::binary) << "old version";
    ::chmod(program.c_str(), 0750);

    platform::ExecutableReplacer installer(program, package_name);
    ASSERT_TRUE(installer.install("#!/bin/sh\necho new\n"));
    EXPECT_EQ(read(program), "#!/bin/sh\necho new\n");
    struct stat status {};
    ASSERT_EQ(::stat(program.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    // Only the program is left in the folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ExecutableReplacer, FailsClearlyWhenItCannotWrite) {
    TempDir dir;
    const auto program = dir.path() / "murmelo_helper";
    std::ofstream(program, std::ios::binary) << "old version";
    struct Case {
        const char* name;
        std::filesystem::path target;
        std::string package;
        std::string error_start;
    } cases[] = {
        {"folder missing", dir.path() / "gone" / "murmelo_helper", "new",
         "cannot install the update in " + (dir.path() / "gone").string() +
             ": the folder cannot be written: "},
        {"empty package", program, "", "the update package is empty"},
        {"unknown own file", std::filesystem::path(), "new",
         "the program's own file could not be found"},
    };
    for (const auto& c : cases) {
        platform::ExecutableReplacer installer(c.target, package_name);
        auto installed = installer.install(c.package);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error_start))
            << c.name << ": " << installed.error();
    }
    EXPECT_EQ(read(program), "old version");
}

// A tree as dpkg leaves it: the executable under usr/bin and the package's file list in the
// database beside it.
struct InstalledTree {
    TempDir root;
    std::filesystem::path program = root.path() / "usr" / "bin" / "murmelo_helper";
    std::filesystem::path list =
        root.path() / "var" / "lib" / "dpkg" / "info" / "murmelo-helper.list";

    InstalledTree() {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::create_directories(list.parent_path());
        std::ofstream(program, std::ios::binary) << "packaged version";
    }
    void write_list(const std::string& text) const { std::ofstream(list) << text; }
};

TEST(PackageManaged, OnlyAFileTheDatabaseListsForThePackage) {
    struct Case {
        const char* name;
        std::optional<std::string> list;  // nullopt: no file list at all
        std::string package_name;
        bool managed;
    } cases[] = {
        {"listed", "/.\n/usr\n/usr/bin\n/usr/bin/murmelo_helper\n/usr/share/man\n",
         "murmelo-helper", true},
        {"listed without a final line feed", "/usr/bin\n/usr/bin/murmelo_helper", "murmelo-helper",
         true},
        {"no database", std::nullopt, "murmelo-helper", false},
        {"the list names only the folder", "/.\n/usr\n/usr/bin\n", "murmelo-helper", false},
        {"another file of that name", "/usr/local/bin/murmelo_helper\n", "murmelo-helper", false},
        {"another package's list", "/usr/bin/murmelo_helper\n", "other-package", false},
    };
    for (const auto& c : cases) {
        InstalledTree tree;
        if (c.list) tree.write_list(*c.list);
        EXPECT_EQ(platform::installed_by_package_manager(tree.program, c.package_name), c.managed)
            << c.name;
    }
}

TEST(PackageManaged, TheInstallerLeavesAPackagedProgramAlone) {
    InstalledTree tree;
    tree.write_list("/usr/bin/murmelo_helper\n");
    platform::ExecutableReplacer installer(tree.program, package_name);
    auto installed = installer.install("#!/bin/sh\necho new\n");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "installed by the system package manager; update with it");
    EXPECT_EQ(read(tree.program), "packaged version");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.program.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace murmelo
