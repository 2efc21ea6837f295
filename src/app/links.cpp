#include "app/links.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>

#include "app/access.h"
#include "core/crypto.h"
#include "core/file_io.h"
#include "core/text.h"

namespace murmelo::app {
namespace {

constexpr std::size_t max_file_name_length = 120;
constexpr std::string_view characters_not_in_file_names = "\\/:*?\"<>|";

// Enough for a person clicking links; a page starting programs in a loop is cut short.
constexpr std::size_t max_launches = 3;
constexpr std::chrono::seconds launch_window{1};

constexpr std::array<std::string_view, 5> kept_mail_fields = {"to", "cc", "bcc", "subject", "body"};

bool is_kept_mail_field(std::string_view field) {
    // The form parser percent-decodes the name; a '+' it turns into a space matches no kept name either way.
    auto pairs = url::parse_form_urlencoded(field);
    if (pairs.size() != 1)
        return false;
    const std::string name = text::ascii_lowercase(pairs.front().first);
    return std::find(kept_mail_fields.begin(), kept_mail_fields.end(), name) != kept_mail_fields.end();
}

// Counts a launch when one is still allowed within the rolling window.
bool take_launch(App& app) {
    const Instant now = app.monotonic.now();
    auto launches = app.state.outside_launches.lock();
    while (!launches->empty() && now - launches->front() >= launch_window)
        launches->pop_front();
    if (launches->size() >= max_launches)
        return false;
    launches->push_back(now);
    return true;
}

void open_with_default_handler(App& app, const url::Url& url) {
    (void)app.platform.opener.open_with_default_handler(url.href());
}

bool start_chrome(App& app, const url::Url& url) {
    auto& opener = app.platform.opener;
    for (const auto& candidate : opener.chrome_candidates()) {
        if (!opener.is_regular_file(candidate))
            continue;
        // The first installed Chrome is the one; if it will not start, another copy is no better.
        return opener.start_process(candidate, {url.href()}).has_value();
    }
    return false;
}

CommandResult open_link(App& app, const std::string& link) {
    auto parsed = url::Url::parse(link);
    if (!parsed)
        return Error{parsed.error()};
    auto scheme = parsed->scheme();
    if (scheme != "tel" && scheme != "http" && scheme != "https" && scheme != "mailto")
        return Error{"not a link"};
    open_external(app, *parsed);
    return CommandValue();
}

// The chosen file is the user's: written through, so a link, its mode and its folder's
// permissions are respected; a new one is created whole.
CommandResult write_chosen_file(const std::filesystem::path& path, const std::string& bytes) {
    auto written = file_io::write_file_in_place(path, bytes, file_io::Permissions::UserDefault);
    if (!written)
        return Error{written.error()};
    return CommandValue(true);
}

// A task: decodes, then the dialog opens on the UI thread and answers there by callback, so no
// thread waits for the user; the write goes to the blocking pool.
void save_file(App& app, const std::string& name, const std::string& data, Responder responder) {
    auto decoded = crypto::base64_decode(data);
    if (!decoded)
        return void(responder(Error{"invalid Base64 data"}));
    auto bytes = std::make_shared<const std::string>(std::move(*decoded));
    app.platform.shell.post_to_ui([&app, proposed = clean_file_name(name), bytes, responder] {
        app.platform.dialogs.choose_save_path(
            proposed, [&app, bytes, responder](platform::Dialogs::SaveAnswer chosen) {
                if (!chosen)
                    return void(responder(Error{chosen.error()}));
                if (!*chosen)
                    return void(responder(CommandValue(false)));
                bool queued = app.blocking.post(
                    [path = **chosen, bytes, responder] { responder(write_chosen_file(path, *bytes)); });
                if (!queued)
                    responder(Error{"the program is shutting down"});
            });
    });
}

}  // namespace

void open_external(App& app, const url::Url& url) {
    auto scheme = url.scheme();
    const bool web = scheme == "http" || scheme == "https";
    if (!web && scheme != "tel" && scheme != "mailto")
        return;
    if (!take_launch(app)) {
        app.log.write("too many outside links at once, dropped a " + std::string(scheme) + " link");
        return;
    }
    if (scheme == "mailto") {
        (void)app.platform.opener.open_with_default_handler(clean_mail_link(url));
    } else if (scheme == "tel") {
        open_with_default_handler(app, url);
    } else if (!start_chrome(app, url)) {
        open_with_default_handler(app, url);
    }
}

std::string clean_mail_link(const url::Url& mailto) {
    std::string cleaned = "mailto:";
    cleaned += mailto.pathname();
    std::string_view query = mailto.search();
    if (query.starts_with('?'))
        query.remove_prefix(1);
    char separator = '?';
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view field = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (field.empty() || !is_kept_mail_field(field))
            continue;
        cleaned += separator;
        cleaned += field;
        separator = '&';
    }
    return cleaned;
}

std::string clean_file_name(std::string_view name) {
    // Control characters first (invalid bytes become U+FFFD there), then the ASCII characters,
    // which can be dropped byte by byte from valid UTF-8, then the length limit.
    std::string kept = text::clean_text(name, std::numeric_limits<std::size_t>::max());
    std::erase_if(kept, [](char c) { return characters_not_in_file_names.find(c) != std::string_view::npos; });
    kept = text::clean_text(kept, max_file_name_length);
    if (text::trim_white_space(kept).empty())
        return std::string(fallback_file_name);
    return kept;
}

CommandTable links_commands() {
    return {
        command(
            "open_link", RunsOn::Ui, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.string("url")); },
            [](App& app, const Caller&, const std::string& link) { return open_link(app, link); }),
        command(
            "save_file", RunsOn::Task, Access::service_page(Refusal::NotAllowed),
            [](const ArgReader& args) { return arguments(args.string("name"), args.string("data")); },
            [](App& app, const Caller&, const std::string& name, const std::string& data, Responder responder) {
                save_file(app, name, data, std::move(responder));
            }),
    };
}

}  // namespace murmelo::app
