// The sandbox probe against stand-in bwrap programs that behave as bubblewrap does where it
// works, where it cannot set up (containers) and where it hangs.
#include "platform/linux/webkit_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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

}  // namespace
}  // namespace murmelo::platform
