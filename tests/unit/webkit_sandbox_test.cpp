// The sandbox probe against stand-in bwrap programs that behave as bubblewrap does where it
// works, where it cannot set up (containers) and where it hangs.
#include "platform/linux/webkit_sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "unit/temp_dir.h"

namespace murmelo::platform {
namespace {

using testing_support::TempDir;

std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(WebKitSandboxProbe, SaysWhyTheSandboxCannotRun) {
    TempDir dir;
    const auto proxy = script(dir, "xdg-dbus-proxy", "exit 0");
    const std::string cannot = "bubblewrap cannot set up its sandbox here: ";
    struct Case {
        const char* name;
        std::string bwrap_body;  // empty: no bwrap at all
        std::string error;       // empty: usable
    } cases[] = {
        {"works", "exit 0", ""},
        {"container", "echo 'bwrap: Failed to make / slave: Permission denied' >&2; exit 1",
         cannot + "bwrap: Failed to make / slave: Permission denied"},
        {"several lines, the last one counts",
         "printf 'first\\nbwrap: No permissions to creating new namespace\\n\\n' >&2; exit 1",
         cannot + "bwrap: No permissions to creating new namespace"},
        {"silent failure", "exit 3",
         cannot + (dir.path() / "bwrap").string() + " failed with status 3"},
        {"crash", "kill -TRAP $$",
         cannot + (dir.path() / "bwrap").string() + " was killed by signal 5"},
        {"hangs", "exec sleep 600",
         cannot + (dir.path() / "bwrap").string() + " did not finish within 300 ms"},
        {"missing", "",
         (dir.path() / "bwrap").string() + " is missing (install the bubblewrap package)"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() / "bwrap");
        const auto bwrap =
            c.bwrap_body.empty() ? dir.path() / "bwrap" : script(dir, "bwrap", c.bwrap_body);
        auto verdict = probe_webkit_sandbox({bwrap, proxy}, std::chrono::milliseconds(300));
        if (c.error.empty()) {
            EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
        } else {
            ASSERT_FALSE(verdict) << c.name;
            EXPECT_EQ(verdict.error(), c.error) << c.name;
        }
    }
}

TEST(WebKitSandboxProbe, NeedsTheDBusProxyToo) {
    TempDir dir;
    const auto bwrap = script(dir, "bwrap", "exit 0");
    auto verdict = probe_webkit_sandbox({bwrap, dir.path() / "xdg-dbus-proxy"});
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), (dir.path() / "xdg-dbus-proxy").string() +
                                   " is missing (install the xdg-dbus-proxy package)");
}

// The trial runs bwrap itself with the namespaces WebKit asks for: a bwrap that records its
// arguments shows them, and a real bwrap (where one works) runs `true` inside them.
TEST(WebKitSandboxProbe, TriesTheNamespacesWebKitUses) {
    TempDir dir;
    const auto record = dir.path() / "arguments";
    const auto bwrap = script(dir, "bwrap", "echo \"$@\" > '" + record.string() + "'");
    ASSERT_TRUE(probe_webkit_sandbox({bwrap, script(dir, "xdg-dbus-proxy", "exit 0")}));
    std::string arguments;
    std::getline(std::ifstream(record), arguments);
    for (const char* expected :
         {"--unshare-all", "--proc /proc", "--dev /dev", "--die-with-parent"})
        EXPECT_NE(arguments.find(expected), std::string::npos) << expected << " in " << arguments;
    EXPECT_TRUE(arguments.ends_with("-- true")) << arguments;
}

// Waits (generously) until the file exists and holds a line.
std::string wait_for_line(const std::filesystem::path& path) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (std::chrono::steady_clock::now() < give_up) {
        std::ifstream file(path);
        if (std::getline(file, line) && !line.empty()) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// The trial runs from the moment the probe is made, before anyone asks for the verdict; the
// verdict still comes from the trial's own answer.
TEST(WebKitSandboxProbe, TheTrialRunsBeforeTheVerdictIsAsked) {
    TempDir dir;
    const auto proxy = script(dir, "xdg-dbus-proxy", "exit 0");
    const auto started = dir.path() / "started";
    struct Case {
        const char* name;
        std::string exit;
        std::string error;  // empty: usable
    } cases[] = {
        {"works", "exit 0", ""},
        {"container", "echo 'bwrap: Failed to make / slave: Permission denied' >&2; exit 1",
         "bubblewrap cannot set up its sandbox here: bwrap: Failed to make / slave: Permission "
         "denied"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(started);
        const auto bwrap = script(dir, "bwrap", "echo yes > '" + started.string() + "'\n" + c.exit);
        SandboxProbe probe({bwrap, proxy});
        EXPECT_EQ(wait_for_line(started), "yes") << c.name;
        const auto& verdict = probe.verdict();
        if (c.error.empty()) {
            EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
        } else {
            ASSERT_FALSE(verdict) << c.name;
            EXPECT_EQ(verdict.error(), c.error) << c.name;
        }
        // Asked again, the same answer without another trial.
        std::filesystem::remove(started);
        EXPECT_EQ(probe.verdict().has_value(), c.error.empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(started)) << c.name;
    }
}

// A probe whose verdict nobody asked for does not leave its child running.
TEST(WebKitSandboxProbe, AnUnaskedTrialIsEnded) {
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    const auto bwrap =
        script(dir, "bwrap", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600");
    pid_t child = 0;
    {
        SandboxProbe probe({bwrap, script(dir, "xdg-dbus-proxy", "exit 0")});
        const std::string pid = wait_for_line(pid_file);
        ASSERT_FALSE(pid.empty());
        child = static_cast<pid_t>(std::stol(pid));
        ASSERT_EQ(::kill(child, 0), 0) << "the trial runs";
    }
    // Killed and reaped: the pid names no process of ours any more.
    EXPECT_NE(::kill(child, 0), 0);
}

}  // namespace
}  // namespace murmelo::platform
