#include "app/links.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/crypto.h"
#include "core/file_io.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::value_of;

const std::filesystem::path chrome = "/opt/google/chrome/chrome";

std::string link_args(const std::string& link) { return nlohmann::json{{"url", link}}.dump(); }

std::string save_args(const std::string& name, const std::string& data) {
    return nlohmann::json{{"name", name}, {"data", data}}.dump();
}

TEST(OpenLink, WebLinksGoToChromeAndMailAndPhoneToTheDefaultHandler) {
    struct Case {
        std::string link;
        nlohmann::json result;
        std::vector<std::string> opened;
        std::vector<std::string> chrome_arguments;
    };
    const Case cases[] = {
        {"https://elsewhere.example/a?b#c", nullptr, {}, {"https://elsewhere.example/a?b#c"}},
        {"HTTP://Elsewhere.Example", nullptr, {}, {"http://elsewhere.example/"}},
        {"mailto:ana@example.org", nullptr, {"mailto:ana@example.org"}, {}},
        {"tel:+4930123", nullptr, {"tel:+4930123"}, {}},
        {"ftp://files.example/", "error: not a link", {}, {}},
        {"file:///etc/passwd", "error: not a link", {}, {}},
        {"javascript:alert(1)", "error: not a link", {}, {}},
        {"not a url", "error: " + url::Url::parse("not a url").error(), {}, {}},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.fakes.opener.set_chrome_candidates({chrome});
        h.fakes.opener.add_regular_file(chrome);
        EXPECT_EQ(value_of(h.call("open_link", link_args(c.link))), c.result) << c.link;
        EXPECT_EQ(h.fakes.opener.opened_urls(), c.opened) << c.link;
        std::vector<std::string> chrome_arguments;
        for (const auto& started : h.fakes.opener.started_processes()) {
            EXPECT_EQ(started.program, chrome);
            chrome_arguments.insert(chrome_arguments.end(), started.arguments.begin(), started.arguments.end());
        }
        EXPECT_EQ(chrome_arguments, c.chrome_arguments) << c.link;
    }
}

TEST(OpenLink, OnlyTheServicePageMayOpenLinks) {
    AppHarness h;
    // The calling document decides, not what the window shows by the time the call is handled.
    h.navigate_main("https://talvora.example/chat");
    EXPECT_EQ(value_of(h.call_from("main", "https://preview.talvora.example/chat", "open_link",
                                   link_args("https://elsewhere.example/"))),
              "error: not allowed");
    EXPECT_TRUE(h.fakes.opener.opened_urls().empty());
    EXPECT_TRUE(h.fakes.opener.start_attempts().empty());
}

TEST(OpenLink, DefaultHandlerFailureIsNotReported) {
    AppHarness h;
    h.fakes.opener.fail_open("no handler");
    EXPECT_EQ(value_of(h.call("open_link", link_args("mailto:ana@example.org"))), nullptr);
}

TEST(OpenExternal, TheFirstInstalledChromeIsTriedAndOnlyThatOne) {
    struct Case {
        const char* what;
        std::vector<std::filesystem::path> candidates;
        std::vector<std::filesystem::path> regular_files;
        bool start_fails;
        std::vector<std::filesystem::path> attempts;
        bool default_handler;
    };
    const std::filesystem::path system_wide = "/program-files/chrome.exe";
    const std::filesystem::path per_user = "/local-app-data/chrome.exe";
    const Case cases[] = {
        {"installed for everyone", {system_wide, per_user}, {system_wide, per_user}, false, {system_wide}, false},
        {"installed for the user only", {system_wide, per_user}, {per_user}, false, {per_user}, false},
        {"a directory is not Chrome", {system_wide, per_user}, {}, false, {}, true},
        {"no Chrome anywhere", {}, {}, false, {}, true},
        {"start fails: no second try", {system_wide, per_user}, {system_wide, per_user}, true, {system_wide}, true},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.fakes.opener.set_chrome_candidates(c.candidates);
        for (const auto& file : c.regular_files)
            h.fakes.opener.add_regular_file(file);
        if (c.start_fails)
            h.fakes.opener.fail_start("cannot execute");
        open_external(h.app, testing_support::parse_or_die("https://elsewhere.example/x"));
        EXPECT_EQ(h.fakes.opener.start_attempts(), c.attempts) << c.what;
        EXPECT_EQ(h.fakes.opener.opened_urls(), c.default_handler
                                                    ? std::vector<std::string>{"https://elsewhere.example/x"}
                                                    : std::vector<std::string>{})
            << c.what;
    }
}

TEST(OpenExternal, OtherSchemesDoNothing) {
    AppHarness h;
    h.fakes.opener.set_chrome_candidates({chrome});
    h.fakes.opener.add_regular_file(chrome);
    for (const char* link : {"ftp://files.example/", "file:///tmp/x", "murmelo://login?ticket=a", "data:text/plain,x"})
        open_external(h.app, testing_support::parse_or_die(link));
    EXPECT_TRUE(h.fakes.opener.opened_urls().empty());
    EXPECT_TRUE(h.fakes.opener.start_attempts().empty());
}

TEST(OpenExternal, MailLinksKeepOnlyAddressesSubjectAndBody) {
    struct Case {
        const char* link;
        const char* handed_on;
    };
    const Case cases[] = {
        {"mailto:ana@example.org", "mailto:ana@example.org"},
        {"mailto:ana@example.org?attach=/etc/passwd", "mailto:ana@example.org"},
        {"mailto:ana@example.org?subject=Hi&attach=/etc/passwd&body=Text%20here",
         "mailto:ana@example.org?subject=Hi&body=Text%20here"},
        // Field names in any case and percent-encoded are still the same fields.
        {"mailto:a@example.org?Attach=/etc/passwd&ATTACHMENT=/etc/shadow&%61ttach=/x&%41TTACH=/y", "mailto:a@example.org"},
        {"mailto:a@example.org?SUBJECT=Hi&%62ody=b&Cc=c@example.org&bcc=d@example.org&To=e@example.org",
         "mailto:a@example.org?SUBJECT=Hi&%62ody=b&Cc=c@example.org&bcc=d@example.org&To=e@example.org"},
        {"mailto:?to=ana@example.org&x-header=1&in-reply-to=%3Cid%3E", "mailto:?to=ana@example.org"},
        // Empty and name-only fields; a '+' or a decoded '&' makes no kept name.
        {"mailto:a@example.org?&&body&subject=&bo+dy=x&sub%26ject=y", "mailto:a@example.org?body&subject="},
        {"mailto:a@example.org#attach=/etc/passwd", "mailto:a@example.org"},
        {"mailto:a@example.org?body=a%26attach%3D%2Fetc%2Fpasswd", "mailto:a@example.org?body=a%26attach%3D%2Fetc%2Fpasswd"},
    };
    for (const auto& c : cases) {
        AppHarness h;
        open_external(h.app, testing_support::parse_or_die(c.link));
        EXPECT_EQ(h.fakes.opener.opened_urls(), std::vector<std::string>{c.handed_on}) << c.link;
    }
}

TEST(OpenExternal, AtMostThreeProgramsStartInAnyOneSecond) {
    using namespace std::chrono_literals;
    AppHarness h;
    h.fakes.opener.set_chrome_candidates({chrome});
    h.fakes.opener.add_regular_file(chrome);
    auto open = [&](const std::string& link) { open_external(h.app, testing_support::parse_or_die(link.c_str())); };
    auto launched = [&] { return h.fakes.opener.opened_urls().size() + h.fakes.opener.start_attempts().size(); };

    for (int i = 0; i < 5; ++i)
        open("mailto:ana@example.org?subject=" + std::to_string(i));
    EXPECT_EQ(h.fakes.opener.opened_urls(),
              (std::vector<std::string>{"mailto:ana@example.org?subject=0", "mailto:ana@example.org?subject=1",
                                        "mailto:ana@example.org?subject=2"}));
    // Every kind of launch counts, and a dropped one does not push the window on.
    h.monotonic.advance(999ms);
    open("https://elsewhere.example/");
    open("tel:+4930123");
    EXPECT_EQ(launched(), 3U);
    // Links that start nothing use up nothing.
    h.monotonic.advance(1ms);
    open("ftp://files.example/");
    open("https://elsewhere.example/a");
    open("tel:+4930123");
    open("mailto:ben@example.org");
    open("tel:+4930124");
    EXPECT_EQ(launched(), 6U);
    EXPECT_EQ(h.fakes.opener.start_attempts().size(), 1U);
    // The window rolls: one launch frees up exactly one second after it.
    h.monotonic.advance(999ms);
    open("tel:+4930125");
    EXPECT_EQ(launched(), 6U);
    h.monotonic.advance(1ms);
    for (int i = 0; i < 4; ++i)
        open("tel:+49301" + std::to_string(30 + i));
    EXPECT_EQ(launched(), 9U);

    // Each dropped launch leaves a line in the program log.
    std::ifstream log(h.log_dir / app::program_log_file);
    std::string line;
    std::size_t dropped = 0;
    while (std::getline(log, line))
        dropped += line.find("too many outside links at once, dropped a ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(dropped, 7U);
}

TEST(OpenLink, TheLaunchLimitHoldsForThePagesLinksToo) {
    AppHarness h;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(value_of(h.call("open_link", link_args("tel:+4930" + std::to_string(i)))), nullptr);
    EXPECT_EQ(h.fakes.opener.opened_urls(), (std::vector<std::string>{"tel:+49300", "tel:+49301", "tel:+49302"}));
}

TEST(SaveFile, ProposesACleanedName) {
    struct Case {
        std::string name;
        std::string proposed;
    };
    const std::string fallback = "Talvora file";
    const Case cases[] = {
        {"a/b:c*d", "abcd"},
        {"report?.pdf", "report.pdf"},
        {"<\"x\">|\\", "x"},
        {std::string(200, 'n'), std::string(120, 'n')},
        // Dropped characters do not count towards the 120.
        {std::string(119, 'y') + "//" + "zz", std::string(119, 'y') + "z"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9.txt",
         "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9.txt"},
        {"a\tb\nc\x7F"
         "d",
         "abcd"},
        {"x\xC2\x85y\xC2\x9F", "xy"},
        {"???", fallback},
        {"   ", fallback},
        {" \xE2\x80\x83 ", fallback},
        {"/ \t /", fallback},
        {"", fallback},
        {"  notes.txt  ", "  notes.txt  "},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.fakes.dialogs.queue_save_cancel();
        EXPECT_EQ(value_of(h.call("save_file", save_args(c.name, "AAE="))), false) << c.name;
        EXPECT_EQ(h.fakes.dialogs.proposed_names(), std::vector<std::string>{c.proposed}) << c.name;
    }
}

TEST(SaveFile, InvalidUtf8NamesAreCleanedWithoutJoiningBytes) {
    // Not reachable through JSON; the function itself must still give valid UTF-8.
    EXPECT_EQ(clean_file_name("\xC3/\xA9"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SaveFile, WritesExactlyTheDecodedBytes) {
    AppHarness h;
    auto target = h.temp.path() / "saved.bin";
    h.fakes.dialogs.queue_save_path(target);
    EXPECT_EQ(value_of(h.call("save_file", save_args("saved.bin", "AAE="))), true);
    EXPECT_EQ(*file_io::read_file(target), std::string("\x00\x01", 2));

    // An existing file loses its whole old content.
    h.fakes.dialogs.queue_save_path(target);
    const std::string bytes = "new";
    EXPECT_EQ(value_of(h.call("save_file", save_args("saved.bin", crypto::base64_encode(bytes)))), true);
    EXPECT_EQ(*file_io::read_file(target), bytes);
}

TEST(SaveFile, DataMustBeCanonicalBase64AndIsCheckedBeforeTheDialog) {
    for (const char* data : {"AAE", "AAE=\n", "data:application/octet-stream;base64,AAE=", "AA-_", "AAF="}) {
        AppHarness h;
        h.fakes.dialogs.queue_save_path(h.temp.path() / "never");
        EXPECT_EQ(value_of(h.call("save_file", save_args("x", data))), "error: invalid Base64 data") << data;
        EXPECT_TRUE(h.fakes.dialogs.proposed_names().empty()) << data;
    }
}

TEST(SaveFile, CancelAnswersFalseAndWritesNothing) {
    AppHarness h;
    h.fakes.dialogs.queue_save_cancel();
    EXPECT_EQ(value_of(h.call("save_file", save_args("x.txt", "eA=="))), false);
    EXPECT_TRUE(std::filesystem::is_empty(h.temp.path()));
}

TEST(SaveFile, DialogAndFileSystemErrorsAreReportedAsTheirText) {
    AppHarness h;
    h.fakes.dialogs.queue_save_error("the portal went away");
    EXPECT_EQ(value_of(h.call("save_file", save_args("x.txt", "eA=="))), "error: the portal went away");

    h.fakes.dialogs.queue_save_path(h.temp.path() / "missing-folder" / "x.txt");
    auto result = h.call("save_file", save_args("x.txt", "eA=="));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
}

TEST(SaveFile, OnlyTheServicePageMaySave) {
    AppHarness h;
    h.fakes.dialogs.queue_save_path(h.temp.path() / "x");
    EXPECT_EQ(value_of(h.call_from("main", "http://localhost:3031/chat", "save_file", save_args("x", "eA=="))),
              "error: not allowed");
    EXPECT_TRUE(h.fakes.dialogs.proposed_names().empty());
}

class Umask {
public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_previous;
};

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 07777;
    return info.st_mode & 07777;
}

TEST(SaveFile, TheSavedFileGetsTheUsersNormalPermissions) {
    Umask mask(027);
    AppHarness h;
    auto target = h.temp.path() / "shared.txt";
    h.fakes.dialogs.queue_save_path(target);
    ASSERT_EQ(value_of(h.call("save_file", save_args("shared.txt", "eA=="))), true);
    EXPECT_EQ(mode_of(target), 0640U);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveFile, AChosenFileThatExistsIsWrittenThroughAndStaysItself) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        // Makes the files in `folder` and returns the path the user chooses.
        std::function<fs::path(const fs::path& folder)> prepare;
        const char* written;  // the file that must hold the bytes, relative to the folder
        bool chosen_is_link;
        mode_t mode;
    };
    auto old_file = [](const fs::path& path, fs::perms perms) {
        std::ofstream(path) << "old content, longer than the new";
        fs::permissions(path, perms);
    };
    const Case cases[] = {
        {"a link to a file",
         [&](const fs::path& folder) {
             old_file(folder / "real.txt", fs::perms(0644));
             fs::create_symlink("real.txt", folder / "link.txt");
             return folder / "link.txt";
         },
         "real.txt", true, 0644},
        {"a file with its own mode",
         [&](const fs::path& folder) {
             old_file(folder / "group.txt", fs::perms(0640));
             return folder / "group.txt";
         },
         "group.txt", false, 0640},
        // Root may write into the read-only folder anyway; the unchanged inode still shows the
        // file was written rather than replaced.
        {"a writable file in a read-only folder",
         [&](const fs::path& folder) {
             fs::create_directory(folder / "locked");
             old_file(folder / "locked" / "file.txt", fs::perms(0644));
             fs::permissions(folder / "locked", fs::perms(0555));
             return folder / "locked" / "file.txt";
         },
         "locked/file.txt", false, 0644},
        {"a link to a file not there yet",
         [&](const fs::path& folder) {
             fs::create_symlink("later.txt", folder / "link.txt");
             return folder / "link.txt";
         },
         "later.txt", true, 0644},
    };
    Umask mask(022);
    const std::string bytes = "new";
    for (const auto& c : cases) {
        AppHarness h;
        const fs::path folder = h.temp.path() / "files";
        fs::create_directory(folder);
        const fs::path chosen = c.prepare(folder);
        const fs::path written = folder / c.written;
        struct stat before {};
        const bool existed = ::stat(written.c_str(), &before) == 0;
        const auto names_before = names_in(folder);

        h.fakes.dialogs.queue_save_path(chosen);
        const auto args = save_args("x.txt", crypto::base64_encode(bytes));
        EXPECT_EQ(value_of(h.call("save_file", args)), true) << c.what;
        std::error_code no_locked_folder;
        fs::permissions(folder / "locked", fs::perms(0755), fs::perm_options::replace, no_locked_folder);

        auto content = file_io::read_file(written);
        EXPECT_EQ(content ? *content : content.error(), bytes) << c.what;
        EXPECT_EQ(fs::is_symlink(chosen), c.chosen_is_link) << c.what;
        EXPECT_EQ(mode_of(written), c.mode) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(written.c_str(), &after), 0) << c.what;
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
            EXPECT_EQ(names_in(folder), names_before) << c.what;
        }
    }
}

TEST(SaveFile, ANewFileIsCreatedWholeWithNothingLeftBeside) {
    Umask mask(022);
    AppHarness h;
    const auto folder = h.temp.path() / "files";
    std::filesystem::create_directory(folder);
    h.fakes.dialogs.queue_save_path(folder / "new.txt");
    EXPECT_EQ(value_of(h.call("save_file", save_args("new.txt", "eA=="))), true);
    EXPECT_EQ(*file_io::read_file(folder / "new.txt"), "x");
    EXPECT_EQ(mode_of(folder / "new.txt"), 0644U);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"new.txt"});
}

TEST(SaveFile, AChosenFolderIsReportedAsTheSystemsError) {
    AppHarness h;
    h.fakes.dialogs.queue_save_path(h.temp.path());
    auto result = h.call("save_file", save_args("x.txt", "eA=="));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("Is a directory (os error"), std::string::npos) << result.error();
}

TEST(SaveFile, AReadOnlyFileIsRefusedNotReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write any file: a read-only file cannot be refused";
    AppHarness h;
    const auto read_only = h.temp.path() / "read-only.txt";
    std::ofstream(read_only) << "kept";
    std::filesystem::permissions(read_only, std::filesystem::perms(0444));
    h.fakes.dialogs.queue_save_path(read_only);
    auto result = h.call("save_file", save_args("x.txt", "eA=="));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("Permission denied (os error"), std::string::npos) << result.error();
    EXPECT_EQ(*file_io::read_file(read_only), "kept");
}

TEST(WriteFileAtomically, PermissionsFollowTheChoice) {
    Umask mask(022);
    testing_support::TempDir temp;
    ASSERT_TRUE(file_io::write_file_atomically(temp.path() / "private", "a"));
    ASSERT_TRUE(file_io::write_file_atomically(temp.path() / "user", "b", file_io::Permissions::UserDefault));
    EXPECT_EQ(mode_of(temp.path() / "private"), 0600U);
    EXPECT_EQ(mode_of(temp.path() / "user"), 0644U);
    // Nothing is left behind beside the targets.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), std::filesystem::directory_iterator()),
              2);
}

}  // namespace
}  // namespace murmelo::app
