#pragma once

// Helpers shared by the tests of the Linux desktop services: waiting on the GLib main loop,
// running helper programs without blocking it, small files.

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/process_setup.h"
#include "platform/linux/x11_error_trap.h"

namespace murmelo::testing_support {

using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::ReleasedPtr;
using GStrvPtr = ReleasedPtr<gchar*, g_strfreev>;
using GIOChannelPtr = ReleasedPtr<GIOChannel, g_io_channel_unref>;
using GVariantPtr = ReleasedPtr<GVariant, g_variant_unref>;
using GDBusNodeInfoPtr = ReleasedPtr<GDBusNodeInfo, g_dbus_node_info_unref>;

inline constexpr std::chrono::seconds default_wait{30};

// Iterates the default main context until the condition holds or the (generous) time runs out;
// returns the condition's final value. A periodic wake-up keeps the loop from sleeping through
// a condition that no source announces (a file appearing, another thread finishing).
inline bool iterate_until(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = default_wait) {
    const gint64 deadline = g_get_monotonic_time() +
                            std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    guint wake = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool satisfied = condition();
    while (!satisfied && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        satisfied = condition();
    }
    g_source_remove(wake);
    return satisfied;
}

// Runs pending main-loop work without waiting for more.
inline void drain_main_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

struct ProgramResult {
    int exit_status = -1;  // -1 when it did not end in time
    std::string output;    // standard output
};

// Runs a program while the main loop keeps running (it may wait for windows this process shows).
inline ProgramResult run_program(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment = {},
                                 std::chrono::milliseconds timeout = default_wait) {
    std::vector<std::string> strings = arguments;
    std::vector<gchar*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    GStrvPtr envp(g_get_environ());
    for (const auto& assignment : environment) {
        auto equals = assignment.find('=');
        envp.reset(g_environ_setenv(envp.release(), assignment.substr(0, equals).c_str(),
                                    assignment.substr(equals + 1).c_str(), TRUE));
    }

    struct State {
        bool exited = false;
        int status = -1;
    } state;
    GPid pid = 0;
    gint out_fd = -1;
    GError* raw_error = nullptr;
    bool spawned = g_spawn_async_with_pipes(
        nullptr, argv.data(), envp.get(),
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        &pid, nullptr, &out_fd, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    ProgramResult result;
    if (!spawned) {
        result.output = error ? error->message : "spawn failed";
        return result;
    }
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->exited = true;
            s->status = status;
            g_spawn_close_pid(child);
        },
        &state);

    GIOChannelPtr channel_owner(g_io_channel_unix_new(out_fd));
    GIOChannel* channel = channel_owner.get();
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    std::string output;
    auto drain = [&] {
        gchar buffer[4096];
        gsize got = 0;
        while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) ==
                   G_IO_STATUS_NORMAL &&
               got > 0)
            output.append(buffer, got);
    };
    iterate_until(
        [&] {
            drain();
            return state.exited;
        },
        timeout);
    drain();
    channel_owner.reset();
    if (!state.exited) {
        kill(pid, SIGKILL);
        iterate_until([&] { return state.exited; });
        return result;
    }
    result.exit_status = WIFEXITED(state.status) ? WEXITSTATUS(state.status) : 128;
    result.output = output;
    return result;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, permissions);
}

// A shell script that writes each of its arguments, NUL-terminated, to `record` (written beside
// it first and renamed, so a reader never sees half of it).
inline void write_recording_script(const std::filesystem::path& script,
                                   const std::filesystem::path& record) {
    write_text(script,
               "#!/bin/sh\n"
               "out='" +
                   record.string() +
                   "'\n"
                   "printf '%s\\0' \"$@\" > \"$out.partial\" && mv \"$out.partial\" \"$out\"\n",
               std::filesystem::perms::owner_all);
}

// The arguments a recording script received, once it has run.
inline std::optional<std::vector<std::string>> recorded_arguments(
    const std::filesystem::path& record) {
    if (!std::filesystem::exists(record)) return std::nullopt;
    std::string text = read_text(record);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) break;
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// GTK on the private X server of tests/tools/with_display.sh, after the process set-up as in the
// program; false (with a message) without a display.
inline bool init_gtk_for_tests(int* argc, char*** argv) {
    // No accessibility bus: its start-up on a fresh session bus only adds delays and noise.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    platform::set_up_process();
    if (gtk_init_check(argc, argv)) {
        platform::keep_gdk_x_errors_trapped();
        return true;
    }
    std::fprintf(stderr, "no display: run through tests/tools/with_display.sh\n");
    return false;
}

}  // namespace murmelo::testing_support
