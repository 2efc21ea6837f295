#include "platform/linux/opener_gio.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {

namespace {

using LaunchContextPtr = GObjectPtr<GAppLaunchContext>;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// With a display, the launched program gets a startup notification id and the right screen,
// which lets window managers raise it instead of treating it as a focus thief.
LaunchContextPtr launch_context() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    return LaunchContextPtr(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

}  // namespace

LinuxOpener::LinuxOpener(EnvironmentLookup environment) : m_environment(std::move(environment)) {}

Result<void> LinuxOpener::open_with_default_handler(std::string_view url) {
    if (url.empty() || has_nul(url)) return make_error("not a URL");
    std::string text(url);
    auto context = launch_context();
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), context.get(), &raw_error)) {
        GErrorPtr error(raw_error);
        return make_error(error ? error->message : "could not open " + text);
    }
    return {};
}

Result<void> LinuxOpener::start_process(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) {
    if (program.empty() || has_nul(program.native())) return make_error("not a program path");
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program.native());
    for (const auto& argument : arguments) {
        if (has_nul(argument)) return make_error("an argument contains a NUL character");
        strings.push_back(argument);
    }
    std::vector<gchar*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& string : strings) argv.push_back(string.data());
    argv.push_back(nullptr);

    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate child
    // that it reaps at once, so the program is never our child and never a zombie.
    GError* raw_error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &raw_error)) {
        GErrorPtr error(raw_error);
        return make_error(error ? error->message : "could not start " + program.string());
    }
    return {};
}

bool LinuxOpener::is_regular_file(const std::filesystem::path& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::filesystem::path> LinuxOpener::chrome_candidates() const {
    return linux_chrome_candidates(m_environment);
}

}  // namespace murmelo::platform
