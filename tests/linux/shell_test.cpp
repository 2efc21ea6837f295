// LinuxShell: the GTK event loop, work from other threads, exit, restart, environment, X errors.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

// clang-format off
// GoogleTest first: Xlib's macros (None, Bool, Status) break its headers.
#include "linux/webkit_test_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
// clang-format on

namespace murmelo::test {
namespace {

using platform::LinuxShell;

std::unique_ptr<LinuxShell> make_shell(std::vector<std::string> arguments = {"shell-test"}) {
    auto created = LinuxShell::create(std::move(arguments));
    EXPECT_TRUE(created) << created.error();
    return created ? std::move(created).value() : nullptr;
}

TEST(ShellTest, WorkPostedFromOtherThreadsRunsOnTheUiThreadInOrder) {
    auto& ui = shell();
    constexpr int threads = 4;
    constexpr int per_thread = 250;
    struct Ran {
        int thread;
        int sequence;
        bool on_ui;
    };
    std::vector<Ran> ran;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&ui, &ran, t] {
            for (int i = 0; i < per_thread; ++i)
                ui.post_to_ui([&ui, &ran, t, i] { ran.push_back({t, i, ui.on_ui_thread()}); });
        });
    }
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(wait_until([&] { return ran.size() == threads * per_thread; }));

    std::vector<int> next(threads, 0);
    for (const auto& r : ran) {
        EXPECT_TRUE(r.on_ui);
        EXPECT_EQ(r.sequence, next[r.thread]++) << "thread " << r.thread;
    }
}

TEST(ShellTest, PostedWorkRunsAfterTheCurrentCallbackNotInsideIt) {
    auto& ui = shell();
    std::vector<std::string> order;
    ui.post_to_ui([&] {
        ui.post_to_ui([&] { order.push_back("inner"); });
        order.push_back("outer done");
    });
    ASSERT_TRUE(wait_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer done", "inner"}));
}

TEST(ShellTest, DelayedWorkRunsAfterWorkPostedLater) {
    auto& ui = shell();
    std::vector<std::string> order;
    std::thread([&] {
        ui.post_to_ui_after(200ms, [&] { order.push_back("delayed"); });
        ui.post_to_ui([&] { order.push_back("immediate"); });
    }).join();
    ui.post_to_ui_after(0ms, [&] { order.push_back("no delay"); });
    ASSERT_TRUE(wait_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order.back(), "delayed");
}

TEST(ShellTest, OnlyTheBuildingThreadIsTheUiThread) {
    auto& ui = shell();
    EXPECT_TRUE(ui.on_ui_thread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = ui.on_ui_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(ShellTest, RunEndsWithTheFirstExitCodeAfterTheExitHooks) {
    auto ui = make_shell();
    ASSERT_TRUE(ui);
    std::vector<int> hooks;
    ui->add_exit_hook([&] { hooks.push_back(1); });
    ui->add_exit_hook([&] { hooks.push_back(2); });
    bool ran_inside = false;
    ui->post_to_ui([&] {
        ran_inside = true;
        std::thread([&] {
            ui->exit(7);
            ui->exit(9);
        }).join();
    });
    EXPECT_EQ(ui->run(), 7);
    EXPECT_TRUE(ran_inside);
    EXPECT_EQ(hooks, (std::vector<int>{2, 1}));
}

TEST(ShellTest, ExitBeforeRunEndsTheRunAtOnce) {
    auto ui = make_shell();
    ASSERT_TRUE(ui);
    ui->exit(3);
    EXPECT_EQ(ui->run(), 3);
}

TEST(ShellTest, EnvironmentVariablesAreReadOnlyWhenValidUtf8) {
    auto& ui = shell();
    struct Case {
        const char* name;
        const char* value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"MURMELO_SHELL_TEST_TEXT", "grüße", "grüße"},
        {"MURMELO_SHELL_TEST_EMPTY", "", ""},
        {"MURMELO_SHELL_TEST_BYTES", "\xff\xfe", std::nullopt},
        {"MURMELO_SHELL_TEST_UNSET", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv(c.name, c.value, 1);
        else
            unsetenv(c.name);
        EXPECT_EQ(ui.environment_variable(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(ui.environment_variable(std::string_view("PATH\0X", 6)), std::nullopt);
}

TEST(ShellTest, XErrorsNeverEndTheProcess) {
    shell();
    GdkDisplay* gdk = gdk_display_get_default();
    Display* display = gdk_x11_display_get_xdisplay(gdk);
    const ::Window missing = 0x7ffff01;

    // An error in flight while GDK has a trap of its own pushed: GDK's handler sees it.
    XMapWindow(display, missing);
    XFlush(display);
    gdk_x11_display_error_trap_push(gdk);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), 0)
        << "an earlier request's error is not this trap's";

    // GDK's own traps still report their errors.
    gdk_x11_display_error_trap_push(gdk);
    XMapWindow(display, missing);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), BadWindow);

    // And an error nobody traps, delivered at once.
    XMapWindow(display, missing);
    XSync(display, False);

    // Still alive, and the loop still runs.
    bool ran = false;
    shell().post_to_ui([&] { ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran; }));
}

// Restart: this test starts the test binary again with only the child test below enabled.
std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(file, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void append_line(const std::filesystem::path& path, const std::string& line) {
    std::ofstream(path, std::ios::app) << line << '\n';
}

TEST(ShellRestartTest, RestartRunsTheExitHooksAndStartsTheSameCommandAgain) {
    TempDir dir;
    const std::vector<std::string> arguments = {
        own_arguments().at(0), "--gtest_filter=ShellRestartTest.DISABLED_Child",
        "--gtest_also_run_disabled_tests", "an argument with spaces, ü"};
    std::vector<char*> argv;
    std::vector<std::string> held = arguments;
    for (auto& argument : held) argv.push_back(argument.data());
    argv.push_back(nullptr);
    gchar** environment =
        g_environ_setenv(g_get_environ(), "MURMELO_RESTART_DIR", dir.path().c_str(), TRUE);
    int status = -1;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT,
                                          nullptr, nullptr, nullptr, nullptr, &status, &error);
    g_strfreev(environment);
    ASSERT_TRUE(spawned) << (error ? error->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "child status " << status;

    std::string expected_arguments;
    for (const auto& argument : arguments) expected_arguments += argument + '\n';
    EXPECT_EQ(read_file(dir.path() / "arguments-1"), expected_arguments);
    EXPECT_EQ(read_file(dir.path() / "arguments-2"), expected_arguments);
    EXPECT_EQ(read_file(dir.path() / "events"),
              "hook ran\nsecond start\ninherited descriptor closed\n");
}

TEST(ShellRestartTest, DISABLED_Child) {
    const char* place = std::getenv("MURMELO_RESTART_DIR");
    ASSERT_NE(place, nullptr);
    const std::filesystem::path dir(place);
    const bool second = std::filesystem::exists(dir / "arguments-1");
    std::string listed;
    for (const auto& argument : own_arguments()) listed += argument + '\n';
    std::ofstream(dir / (second ? "arguments-2" : "arguments-1")) << listed;

    if (second) {
        append_line(dir / "events", "second start");
        const int inherited = std::stoi(read_file(dir / "descriptor"));
        append_line(dir / "events", fcntl(inherited, F_GETFD) == -1 ? "inherited descriptor closed"
                                                                    : "inherited descriptor open");
        return;
    }
    auto ui = make_shell(own_arguments());
    ASSERT_TRUE(ui);
    // A descriptor opened without close-on-exec, as a careless library might.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::ofstream(dir / "descriptor") << ends[0];
    ui->add_exit_hook([&] { append_line(dir / "events", "hook ran"); });
    ui->post_to_ui([&] { ui->restart(); });
    ui->run();
    ADD_FAILURE() << "run() returned instead of restarting";
}

}  // namespace
}  // namespace murmelo::test
