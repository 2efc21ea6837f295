#pragma once

#include <chrono>
#include <filesystem>

#include "core/result.h"

namespace murmelo::platform {

// The programs WebKit's sandbox runs. WebKit was built with these absolute paths and does not
// look them up on PATH, so these are the ones that must work.
struct SandboxTools {
    std::filesystem::path bwrap;
    std::filesystem::path dbus_proxy;
};
inline const SandboxTools webkit_sandbox_tools{"/usr/bin/bwrap", "/usr/bin/xdg-dbus-proxy"};

// How long the trial run may take; bubblewrap answers within milliseconds where it works.
inline constexpr std::chrono::milliseconds sandbox_probe_limit{5000};

// Whether web processes can run in WebKit's bubblewrap sandbox here: both tools are installed
// and bwrap really sets up its namespaces (a trial run of `true` inside them). Where it cannot
// (many containers: "bwrap: Failed to make / slave"), WebKit with the sandbox on aborts the
// whole program when it starts its first web process. The error says why, in one line.
Result<void> probe_webkit_sandbox(const SandboxTools& tools,
                                  std::chrono::milliseconds time_limit = sandbox_probe_limit);

// The verdict for this machine with WebKit's own tools, probed on the first call only.
const Result<void>& webkit_sandbox_check();

}  // namespace murmelo::platform
