// The start-up checks of the desktop session, against a real session bus started for the test.
#include "platform/linux/desktop_session.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "unit/temp_dir.h"

namespace murmelo::platform {
namespace {

using testing_support::TempDir;

EnvReader env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(DesktopSession, DisplayMustBeNamed) {
    EXPECT_TRUE(check_display(env_of({{"DISPLAY", ":0"}})));
    for (const auto& env : {env_of({}), env_of({{"DISPLAY", ""}})}) {
        auto display = check_display(env);
        ASSERT_FALSE(display);
        EXPECT_EQ(display.error(),
                  "no X display: DISPLAY is not set (start Talvora from a desktop session)");
    }
}

TEST(DesktopSession, WaylandIsToldBySessionTypeOrWaylandDisplay) {
    struct Case {
        std::map<std::string, std::string> env;
        SessionType expected;
    };
    const Case cases[] = {
        {{{"XDG_SESSION_TYPE", "wayland"}}, SessionType::Wayland},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, SessionType::Wayland},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionType::Wayland},
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, SessionType::X11},
        {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", ""}}, SessionType::X11},
        {{{"XDG_SESSION_TYPE", "Wayland-ish"}}, SessionType::X11},
        {{}, SessionType::X11},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
        EXPECT_EQ(detect_session_type(env_of(c.env)), c.expected) << shown;
    }
}

// A private dbus-daemon listening on <folder>/bus, stopped with the test.
class SessionBus {
public:
    explicit SessionBus(const std::filesystem::path& socket) {
        const std::string address = "--address=unix:path=" + socket.string();
        const char* argv[] = {"dbus-daemon", "--session",       address.c_str(),
                              "--nofork",    "--print-address", nullptr};
        m_process.reset(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr));
        if (!m_process) return;
        // The address is printed once the daemon listens.
        auto lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process.get()));
        char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
        m_ready = line != nullptr;
        g_free(line);
        g_object_unref(lines);
    }
    ~SessionBus() {
        if (m_process) {
            g_subprocess_force_exit(m_process.get());
            g_subprocess_wait(m_process.get(), nullptr, nullptr);
        }
    }
    bool ready() const { return m_ready; }

private:
    struct Unref {
        void operator()(GSubprocess* p) const { g_object_unref(p); }
    };
    std::unique_ptr<GSubprocess, Unref> m_process;
    bool m_ready = false;
};

TEST(DesktopSession, SessionBusFoundWhereGLibLooks) {
    TempDir runtime;
    const auto socket = runtime.path() / "bus";
    {
        SessionBus bus(socket);
        ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
        EXPECT_EQ(session_bus_problem(env_of({{"XDG_RUNTIME_DIR", runtime.path().string()}})),
                  std::nullopt);
        EXPECT_EQ(session_bus_problem(
                      env_of({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()}})),
                  std::nullopt);
    }
    // The address is there but nothing answers on it.
    auto gone = session_bus_problem(
        env_of({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "none").string()}}));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->starts_with("cannot reach the D-Bus session bus at unix:path=")) << *gone;
    EXPECT_TRUE(
        gone->ends_with("; the tray icon, desktop notifications and the desktop's keyring "
                        "are unavailable"))
        << *gone;

    // No address, no runtime folder socket and no display for dbus-launch to start one for.
    auto none =
        session_bus_problem(env_of({{"XDG_RUNTIME_DIR", (runtime.path() / "empty").string()}}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->starts_with("no D-Bus session bus: ")) << *none;
}

}  // namespace
}  // namespace murmelo::platform
