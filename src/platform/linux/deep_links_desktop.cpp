#include "platform/linux/deep_links_desktop.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "core/file_io.h"
#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {

namespace {

constexpr const char* desktop_group = "Desktop Entry";
constexpr const char* defaults_group = "Default Applications";

bool is_url_scheme(std::string_view scheme) {
    if (scheme.empty() || !g_ascii_isalpha(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return make_error("could not find the running program: " + error.message());
    // After an update replaced the file, the kernel reports the old inode as "... (deleted)";
    // the path itself is where the new program now lives.
    constexpr std::string_view deleted = " (deleted)";
    std::string text = path.native();
    if (text.size() > deleted.size() && text.ends_with(deleted))
        text.erase(text.size() - deleted.size());
    return std::filesystem::path(text);
}

std::string key_file_data(GKeyFile* file) {
    gsize length = 0;
    GCharPtr data(g_key_file_to_data(file, &length, nullptr));
    return std::string(data.get(), length);
}

}  // namespace

// GLib checks that the program exists before it has undone the "%%" escape, so it ignores an
// entry whose program path holds a "%". The entry is still the correct one for other readers.
std::string desktop_entry_exec(const std::filesystem::path& program) {
    std::string quoted = "\"";
    for (char c : program.native()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // field codes: a literal percent sign is written twice
        quoted += c;
    }
    quoted += "\" %u";
    return quoted;
}

DesktopFileDeepLinks::DesktopFileDeepLinks(DesktopEntry entry, const EnvReader& env)
    : m_entry(std::move(entry)) {
    if (auto data = xdg_base_dir(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share"))
        m_applications_dir = *data / "applications";
    m_config_dir = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> DesktopFileDeepLinks::desktop_file_path() const {
    if (!m_applications_dir) return std::nullopt;
    return *m_applications_dir / (m_entry.app_id + ".desktop");
}

std::optional<std::filesystem::path> DesktopFileDeepLinks::mimeapps_list_path() const {
    if (!m_config_dir) return std::nullopt;
    return *m_config_dir / "mimeapps.list";
}

Result<void> DesktopFileDeepLinks::register_scheme(const std::string& scheme) {
    if (!is_url_scheme(scheme)) return make_error("not a URL scheme: " + scheme);
    auto desktop_path = desktop_file_path();
    auto mimeapps_path = mimeapps_list_path();
    if (!desktop_path || !mimeapps_path)
        return make_error("neither the XDG folders nor HOME are set");

    std::filesystem::path executable = m_entry.executable;
    if (executable.empty()) {
        auto running = running_executable();
        if (!running) return Error{running.error()};
        executable = *running;
    }

    // Schemes are case-insensitive; MIME types carry them in lower case.
    GCharPtr lower(g_ascii_strdown(scheme.c_str(), -1));
    std::string mime_type = "x-scheme-handler/" + std::string(lower.get());
    auto schemes = m_schemes;
    schemes.insert(mime_type);
    std::string mime_types;
    for (const auto& type : schemes) mime_types += type + ";";

    GKeyFilePtr entry(g_key_file_new());
    g_key_file_set_string(entry.get(), desktop_group, "Type", "Application");
    g_key_file_set_string(entry.get(), desktop_group, "Name", m_entry.name.c_str());
    // Set as a string: the key file layer escapes backslashes and line breaks itself.
    g_key_file_set_string(entry.get(), desktop_group, "Exec",
                          desktop_entry_exec(executable).c_str());
    if (!m_entry.icon_path.empty())
        g_key_file_set_string(entry.get(), desktop_group, "Icon", m_entry.icon_path.c_str());
    g_key_file_set_string(entry.get(), desktop_group, "Terminal", "false");
    g_key_file_set_string(entry.get(), desktop_group, "NoDisplay", "false");
    g_key_file_set_string(entry.get(), desktop_group, "MimeType", mime_types.c_str());

    if (auto created =
            file_io::create_directories(*m_applications_dir, file_io::Permissions::UserDefault);
        !created)
        return created;
    if (auto written = file_io::write_file_atomically(*desktop_path, key_file_data(entry.get()),
                                                      file_io::Permissions::UserDefault);
        !written)
        return written;

    // Other applications' defaults, comments and groups in mimeapps.list stay as they are.
    GKeyFilePtr defaults(g_key_file_new());
    std::error_code exists_error;
    if (std::filesystem::exists(*mimeapps_path, exists_error)) {
        GError* raw_error = nullptr;
        if (!g_key_file_load_from_file(
                defaults.get(), mimeapps_path->c_str(),
                static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                &raw_error)) {
            GErrorPtr error(raw_error);
            return make_error("could not read " + mimeapps_path->string() + ": " + error->message);
        }
    }
    std::string desktop_id = m_entry.app_id + ".desktop";
    g_key_file_set_string(defaults.get(), defaults_group, mime_type.c_str(),
                          (desktop_id + ";").c_str());
    if (auto created =
            file_io::create_directories(*m_config_dir, file_io::Permissions::UserDefault);
        !created)
        return created;
    if (auto written = file_io::write_file_atomically(*mimeapps_path, key_file_data(defaults.get()),
                                                      file_io::Permissions::UserDefault);
        !written)
        return written;
    m_schemes = std::move(schemes);

    // The cache it refreshes is optional: GIO and xdg-mime read the folder without it.
    GCharPtr updater(g_find_program_in_path("update-desktop-database"));
    if (updater) {
        std::string folder = m_applications_dir->string();
        gchar* argv[] = {updater.get(), folder.data(), nullptr};
        g_spawn_async(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, nullptr);
    }
    return {};
}

void DesktopFileDeepLinks::set_handler(
    std::function<void(const std::vector<std::string>& urls)> handler) {
    m_links.set_handler(std::move(handler));
}

void DesktopFileDeepLinks::deliver(const std::vector<std::string>& urls) { m_links.deliver(urls); }

}  // namespace murmelo::platform
