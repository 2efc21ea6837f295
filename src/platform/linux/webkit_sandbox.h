#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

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
//
// The trial starts when the probe is made and runs alongside whatever comes next; verdict()
// waits for it (the time limit counts from the start) and keeps the answer.
class SandboxProbe {
public:
    explicit SandboxProbe(const SandboxTools& tools,
                          std::chrono::milliseconds time_limit = sandbox_probe_limit);
    ~SandboxProbe();
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;

    const Result<void>& verdict();

    struct Trial;

private:
    std::unique_ptr<Trial> m_trial;  // set while the child's answer has not been collected
    Result<void> m_verdict;
};

// The probe made and waited for at once.
Result<void> probe_webkit_sandbox(const SandboxTools& tools,
                                  std::chrono::milliseconds time_limit = sandbox_probe_limit);

// Starts the probe with WebKit's own tools, once; call it as early as possible so the trial runs
// while the program starts. UI thread.
void start_webkit_sandbox_check();

// The verdict for this machine with WebKit's own tools; starts the probe if nothing did. UI thread.
const Result<void>& webkit_sandbox_check();

}  // namespace murmelo::platform
