#include "app/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/control_session.h"
#include "app/lifecycle.h"
#include "core/minisign.h"
#include "core/semver.h"
#include "unit/app_harness.h"
#include "unit/minisign_signer.h"

namespace murmelo::app {
namespace {

using testing_support::AppHarness;
using testing_support::TestSigner;

constexpr const char* endpoint = "https://talvora.example/downloads/latest.json";
constexpr const char* package_url = "https://talvora.example/downloads/murmelo_helper-1.5.0";

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
    // Each version ranks strictly below the next.
    const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.4.9",        "1.4.37",        "1.4.38-rc.1",      "1.4.38",
                             "1.10.0",       "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto lower = semver::Version::parse(ordered[i]);
        auto higher = semver::Version::parse(ordered[i + 1]);
        ASSERT_TRUE(lower && higher) << ordered[i] << " / " << ordered[i + 1];
        EXPECT_TRUE(semver::compare(*lower, *higher) < 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(semver::compare(*higher, *lower) > 0) << ordered[i + 1] << " > " << ordered[i];
    }
    EXPECT_TRUE(semver::compare(*semver::Version::parse("1.4.37+build.5"),
                                *semver::Version::parse("1.4.37")) == 0);
}

TEST(SemanticVersion, RejectsMalformedText) {
    for (const char* text :
         {"", "1.4", "1.4.37.1", "v1.4.37", "01.4.37", "1.4.37-", "1.4.37-01", "1.4.37-a..b",
          "1.4.37+", "1.4.x", " 1.4.37", "1.4.37-α", "99999999999999999999.0.0"})
        EXPECT_FALSE(semver::Version::parse(text)) << '"' << text << '"';
}

TEST(Minisign, VerifiesBothFormsAndRefusesEveryAlteration) {
    TestSigner signer;
    TestSigner stranger("otherkey");
    TestSigner same_id_other_key("testkey1");
    auto key = minisign::PublicKey::parse(signer.public_key_file_base64());
    ASSERT_TRUE(key) << key.error();
    const std::string data = "the new program";
    const std::string good = signer.sign(data);

    auto altered_comment = good;
    altered_comment.replace(altered_comment.find("file:package"), 12, "file:evil!!!");
    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        const char* error;  // nullptr: verifies
    } cases[] = {
        {"pre-hashed", good, data, nullptr},
        {"legacy", signer.sign(data, false), data, nullptr},
        {"altered data", good, data + "!", "the package signature does not verify"},
        {"other key id", stranger.sign(data), data, "the package was signed with a different key"},
        {"same id, other key", same_id_other_key.sign(data), data,
         "the package signature does not verify"},
        {"altered trusted comment", altered_comment, data,
         "the signature's trusted comment does not verify"},
        {"truncated", good.substr(0, good.size() / 2), data,
         "the signature is not a minisign signature"},
        {"empty", "", data, "the signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        auto verified = minisign::verify(*key, c.signature, c.data);
        if (c.error)
            EXPECT_EQ(verified ? std::string("verified") : verified.error(), c.error) << c.name;
        else
            EXPECT_TRUE(verified) << c.name << ": " << verified.error();
    }
}

TEST(Minisign, PublicKeyTextForms) {
    TestSigner signer;
    const auto file = *crypto::base64_decode(signer.public_key_file_base64());
    const auto key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
    EXPECT_TRUE(minisign::PublicKey::parse(signer.public_key_file_base64()));
    EXPECT_TRUE(minisign::PublicKey::parse(key_line));
    for (std::string bad :
         {std::string(), std::string("not base64"), crypto::base64_encode("untrusted comment: x\n"),
          key_line.substr(0, key_line.size() - 4)})
        EXPECT_FALSE(minisign::PublicKey::parse(bad)) << bad;
}

TEST(ReleaseManifest, ReadsPlatformEntriesAndTopLevelPackages) {
    const std::string sig =
        crypto::base64_encode("untrusted comment: s\nAAAA\ntrusted comment: t\nBBBB\n");
    struct Case {
        const char* name;
        std::string manifest;
        std::string expected;  // "url" on success, or the error
    } cases[] = {
        {"platform entry",
         R"({"version":"1.5.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","url":"https://x.example/top","signature":")" +
             sig +
             R"(","platforms":{"linux-x86_64":{"url":"https://x.example/linux","signature":")" +
             sig + R"("}}})",
         "https://x.example/linux"},
        {"other platforms only, top-level fallback",
         R"({"version":"1.5.0","url":"pkg/top","signature":")" + sig +
             R"(","platforms":{"windows-x86_64":{"url":"https://x.example/win","signature":")" +
             sig + R"("}}})",
         "https://talvora.example/downloads/pkg/top"},
        {"no package for us",
         R"({"version":"1.5.0","platforms":{"windows-x86_64":{"url":"https://x.example/win","signature":")" +
             sig + R"("}}})",
         "the release manifest has no package for linux-x86_64"},
        {"bad version",
         R"({"version":"1.5","url":"https://x.example/a","signature":")" + sig + R"("})",
         "the release manifest's version is invalid: not a semantic version: \"1.5\""},
        {"signature not minisign",
         R"({"version":"1.5.0","url":"https://x.example/a","signature":"AAAA"})",
         "the release manifest's signature is not a minisign signature"},
        {"not an object", "[1]", "the release manifest is not a JSON object"},
    };
    for (const auto& c : cases) {
        auto release = parse_manifest(c.manifest, endpoint, "linux-x86_64");
        EXPECT_EQ(release ? release->url : release.error(), c.expected) << c.name;
    }
}

TEST(UpdateAddress, HttpsOnlyUnlessLoopbackHttpIsAllowed) {
    struct Case {
        const char* address;
        bool allow_loopback_http;
        bool accepted;
    } cases[] = {
        {"https://talvora.example/downloads/latest.json", false, true},
        {"http://talvora.example/downloads/latest.json", false, false},
        {"http://127.0.0.1:4000/latest.json", false, false},
        {"http://127.0.0.1:4000/latest.json", true, true},
        {"http://localhost:4000/latest.json", true, true},
        {"http://[::1]:4000/latest.json", true, true},
        {"http://talvora.example/latest.json", true, false},
        {"file:///etc/passwd", true, false},
        {"not a url", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(check_update_address(c.address, c.allow_loopback_http)),
                  c.accepted)
            << c.address << " loopback http " << c.allow_loopback_http;
}

TEST(DownloadProgress, ReportsEachWholePercentageOnce) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> chunks;
        std::optional<std::uint64_t> total;
        std::vector<std::uint64_t> reported;
    } cases[] = {
        {"known size", {300, 300, 400}, 1000, {30, 60, 100}},
        {"no size", {300, 300, 400}, std::nullopt, {}},
        {"size zero", {300, 700}, 0, {}},
        {"same percentage twice", {1, 1, 998}, 1000, {0, 100}},
        {"more than announced", {100, 100}, 100, {100, 200}},
    };
    for (const auto& c : cases) {
        DownloadProgress progress;
        std::vector<std::uint64_t> reported;
        for (auto chunk : c.chunks) {
            if (auto percentage = progress.add(chunk, c.total)) reported.push_back(*percentage);
        }
        EXPECT_EQ(reported, c.reported) << c.name;
    }
}

// The application on fakes with a manifest and a signed package served at fixed addresses.
struct UpdateFixture {
    AppHarness h;
    TestSigner signer;
    std::string package = std::string(1000, 'p');

    UpdateFixture() {
        h.fakes.paths.set_log_dir(h.temp.path() / "logs");
        h.fakes.updater_config = {
            endpoint, signer.public_key_file_base64(), "linux-x86_64", false, {}};
        offer("1.5.0", signer.sign(package));
    }

    void offer(const std::string& version, const std::string& signature,
               bool announce_size = true) {
        nlohmann::json manifest = {
            {"version", version},
            {"platforms",
             {{"linux-x86_64",
               {{"url", package_url}, {"signature", crypto::base64_encode(signature)}}}}}};
        h.fakes.http.serve(endpoint, {manifest.dump(), {}, true, std::nullopt});
        h.fakes.http.serve(package_url, {package, {300, 300, 400}, announce_size, std::nullopt});
    }

    // Log lines without their time stamps, which must all be the fake wall clock's.
    std::vector<std::string> log_lines() const {
        std::ifstream file(h.temp.path() / "logs" / "updater.log", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            EXPECT_TRUE(line.starts_with("1704067200 ")) << line;
            lines.push_back(line.substr(11));
        }
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        return lines;
    }

    // Runs the start-up flow on its own thread while this (UI) thread serves posted work, then
    // gives `answer` to the dialog, if one came. "Restart now" installs on the blocking pool: it
    // is waited for.
    void run_check(std::optional<bool> answer) {
        auto flow = std::async(std::launch::async, [this] { run_update_check(h.app); });
        ASSERT_TRUE(h.eventually(
            [&] { return flow.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        flow.get();
        h.pump();
        if (!answer || h.fakes.dialogs.pending_messages() == 0) return;
        ASSERT_TRUE(h.fakes.dialogs.answer_message(*answer));
        if (*answer) {
            ASSERT_TRUE(h.eventually([&] { return h.fakes.shell.restart_count() > 0; }));
        }
        h.pump();
    }

    bool pending() { return h.state.pending_update.lock()->has_value(); }
};

TEST(StartupUpdate, OutcomesOfCheckAndDownload) {
    TestSigner stranger("otherkey");
    const std::string ok_lines[] = {"update available: 1.5.0; downloading",
                                    "downloaded; ready to install"};
    struct Case {
        const char* name;
        std::function<void(UpdateFixture&)> arrange;
        std::vector<std::string> log;
        bool pending;
    } cases[] = {
        {"up to date",
         [](UpdateFixture& f) { f.offer("1.4.37", f.signer.sign(f.package)); },
         {"up to date"},
         false},
        {"older offered",
         [](UpdateFixture& f) { f.offer("1.4.37-rc.1", f.signer.sign(f.package)); },
         {"up to date"},
         false},
        {"no network",
         [](UpdateFixture& f) {
             f.h.fakes.http.serve(endpoint, {"", {}, true, "could not connect"});
         },
         {"check failed: could not connect"},
         false},
        {"no key",
         [](UpdateFixture& f) { f.h.fakes.updater_config.public_key.clear(); },
         {"updater unavailable: no update public key is configured"},
         false},
        {"installed by the package manager",
         [](UpdateFixture& f) {
             f.h.fakes.updater_config.unavailable =
                 "installed by the system package manager; update with it";
         },
         {"updater unavailable: installed by the system package manager; update with it"},
         false},
        {"wrong key",
         [&](UpdateFixture& f) { f.offer("1.5.0", stranger.sign(f.package)); },
         {ok_lines[0], "download failed: the package was signed with a different key"},
         false},
        {"altered package",
         [](UpdateFixture& f) {
             f.offer("1.5.0", f.signer.sign(f.package));
             f.h.fakes.http.serve(package_url, {f.package + "x", {}, true, std::nullopt});
         },
         {ok_lines[0], "download failed: the package signature does not verify"},
         false},
        {"interrupted download",
         [](UpdateFixture& f) {
             f.h.fakes.http.serve(package_url, {f.package, {}, true, "connection reset"});
         },
         {ok_lines[0], "download failed: connection reset"},
         false},
        {"pre-release newer",
         [](UpdateFixture& f) { f.offer("1.4.38-beta.1", f.signer.sign(f.package)); },
         {"update available: 1.4.38-beta.1; downloading", "downloaded; ready to install"},
         true},
        {"verified", [](UpdateFixture&) {}, {ok_lines[0], ok_lines[1]}, true},
    };
    for (auto& c : cases) {
        UpdateFixture f;
        c.arrange(f);
        f.run_check(false);
        EXPECT_EQ(f.log_lines(), c.log) << c.name;
        EXPECT_EQ(f.pending(), c.pending) << c.name;
        EXPECT_EQ(f.h.fakes.dialogs.messages().size(), c.pending ? 1u : 0u) << c.name;
        EXPECT_TRUE(f.h.fakes.installer.installed().empty()) << c.name;
    }
}

TEST(StartupUpdate, AsksAndRestartsNow) {
    UpdateFixture f;
    f.run_check(true);
    auto dialogs = f.h.fakes.dialogs.messages();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Update ready");
    EXPECT_EQ(dialogs[0].message,
              "Talvora 1.5.0 is downloaded and ready (you have 1.4.37).\n\nRestart now to finish? "
              "If you choose "
              "Later, it installs when you close Talvora.");
    EXPECT_EQ(dialogs[0].accept_label, "Restart now");
    EXPECT_EQ(dialogs[0].reject_label, "Later");
    EXPECT_EQ(f.h.fakes.installer.installed(), std::vector<std::string>{f.package});
    EXPECT_EQ(f.h.fakes.shell.restart_count(), 1);
    EXPECT_FALSE(f.pending());
    EXPECT_EQ(f.log_lines().back(), "installed");
}

TEST(StartupUpdate, LaterThenQuitInstallsAndEndsWithoutTearDown) {
    UpdateFixture f;
    f.run_check(false);
    ASSERT_TRUE(f.pending());
    EXPECT_TRUE(f.h.fakes.installer.installed().empty());

    run_quit_sequence(f.h.app);
    EXPECT_EQ(f.h.fakes.installer.installed(), std::vector<std::string>{f.package});
    EXPECT_EQ(f.h.fakes.shell.exit_code(), 0);
    EXPECT_EQ(f.h.fakes.shell.restart_count(), 0);
    EXPECT_EQ(f.h.fakes.shell.delayed_count(), 0u)
        << "the shutdown steps after the install still ran";
    EXPECT_TRUE(f.h.fakes.windows.exists("main"));
    EXPECT_EQ(f.log_lines().back(), "installed");
}

TEST(StartupUpdate, FailedInstallIsLoggedDiscardedAndQuitGoesOn) {
    UpdateFixture f;
    f.run_check(false);
    f.h.fakes.installer.fail_with("cannot install the update in /opt/talvora: read-only");
    run_quit_sequence(f.h.app);
    EXPECT_FALSE(f.pending());
    EXPECT_EQ(f.log_lines().back(),
              "install failed: cannot install the update in /opt/talvora: read-only");
    EXPECT_FALSE(f.h.fakes.shell.exit_code()) << "exited before the quit sequence's own pauses";
    f.h.fakes.shell.advance_ui_time(std::chrono::milliseconds(500));
    f.h.fakes.shell.run_posted();
    f.h.fakes.shell.advance_ui_time(std::chrono::milliseconds(400));
    f.h.fakes.shell.run_posted();
    EXPECT_EQ(f.h.fakes.shell.exit_code(), 0);
    EXPECT_FALSE(f.h.fakes.windows.exists("main"));
}

TEST(StartupUpdate, ControlSessionSuppressesTheQuestion) {
    UpdateFixture f;
    f.h.state.control.lock()->active = true;
    f.run_check(true);
    EXPECT_TRUE(f.h.fakes.dialogs.messages().empty());
    EXPECT_TRUE(f.pending());
    EXPECT_EQ(f.h.fakes.shell.restart_count(), 0);

    // A second run (the pending update is there) asks once the session is over, without fetching.
    const auto requests = f.h.fakes.http.requested().size();
    f.h.state.control.lock()->active = false;
    f.run_check(false);
    EXPECT_EQ(f.h.fakes.dialogs.messages().size(), 1u);
    EXPECT_EQ(f.h.fakes.http.requested().size(), requests);
}

TEST(StartupUpdate, LogFolderProblemsDoNotStopTheFlow) {
    UpdateFixture f;
    // A file where the log folder should be: nothing can be written, the update still arrives.
    std::ofstream(f.h.temp.path() / "blocker") << "x";
    f.h.fakes.paths.set_log_dir(f.h.temp.path() / "blocker" / "logs");
    f.run_check(false);
    EXPECT_TRUE(f.pending());
}

std::vector<std::string> main_scripts(AppHarness& h) {
    auto window = h.fakes.windows.window("main");
    return window ? window->evaluated_scripts : std::vector<std::string>{};
}

TEST(UpdateNow, DownloadsWithProgressThenInstalls) {
    const std::string done = std::string(update_done_statement);
    struct Case {
        const char* name;
        bool announce_size;
        std::vector<std::string> scripts;
    } cases[] = {
        {"known size",
         true,
         {update_progress_statement(30), update_progress_statement(60),
          update_progress_statement(100), done}},
        {"no size", false, {done}},
    };
    for (const auto& c : cases) {
        UpdateFixture f;
        f.offer("1.5.0", f.signer.sign(f.package), c.announce_size);
        auto result = f.h.call("update_now");
        f.h.fakes.shell.run_posted();
        EXPECT_EQ(testing_support::value_of(result), nullptr) << c.name;
        EXPECT_EQ(main_scripts(f.h), c.scripts) << c.name;
        EXPECT_EQ(update_progress_statement(30),
                  "window.__mlUpdate && window.__mlUpdate({ progress: 30 })");
        EXPECT_EQ(f.h.fakes.installer.installed(), std::vector<std::string>{f.package}) << c.name;
        EXPECT_EQ(f.h.fakes.shell.restart_count(), 1) << c.name;
        EXPECT_EQ(f.log_lines(),
                  (std::vector<std::string>{"update 1.5.0 asked for; downloading", "installed"}))
            << c.name;
    }
}

TEST(UpdateNow, Failures) {
    TestSigner stranger("otherkey");
    struct Case {
        const char* name;
        std::function<void(UpdateFixture&)> arrange;
        std::string result;
        std::vector<std::string> log;
        const char* page = testing_support::chat_page;  // the calling document
    } cases[] = {
        {"up to date",
         [](UpdateFixture& f) { f.offer("1.4.37", f.signer.sign(f.package)); },
         "error: Talvora is up to date.",
         {}},
        {"other origin",
         [](UpdateFixture&) {},
         "error: not allowed",
         {},
         "https://preview.talvora.example/chat"},
        {"no network",
         [](UpdateFixture& f) {
             f.h.fakes.http.serve(endpoint, {"", {}, true, "could not connect"});
         },
         "error: could not connect",
         {}},
        {"bad signature",
         [&](UpdateFixture& f) { f.offer("1.5.0", stranger.sign(f.package)); },
         "error: the package was signed with a different key",
         {"update 1.5.0 asked for; downloading"}},
        {"installed by the package manager",
         [](UpdateFixture& f) {
             f.h.fakes.updater_config.unavailable =
                 "installed by the system package manager; update with it";
         },
         "error: installed by the system package manager; update with it",
         {}},
        {"install fails",
         [](UpdateFixture& f) { f.h.fakes.installer.fail_with("disk full"); },
         "null",
         {"update 1.5.0 asked for; downloading", "install failed: disk full"}},
    };
    for (auto& c : cases) {
        UpdateFixture f;
        c.arrange(f);
        auto result = f.h.call_from("main", c.page, "update_now", "{}");
        f.h.fakes.shell.run_posted();
        EXPECT_EQ(testing_support::value_of(result).dump(),
                  c.result == "null" ? "null" : nlohmann::json(c.result).dump())
            << c.name;
        EXPECT_EQ(f.log_lines(), c.log) << c.name;
        EXPECT_FALSE(f.pending()) << c.name;
        EXPECT_EQ(f.h.fakes.shell.restart_count(), 0) << c.name;
    }
}

TEST(UpdateNow, InstallsAPendingUpdateWithoutTheServer) {
    UpdateFixture f;
    *f.h.state.pending_update.lock() = PendingUpdate{"1.5.0", "pending bytes"};
    f.h.state.control.lock()->active = true;  // an explicit request installs even then
    auto result = f.h.call("update_now");
    f.h.fakes.shell.run_posted();
    EXPECT_EQ(testing_support::value_of(result), nullptr);
    EXPECT_TRUE(f.h.fakes.http.requested().empty());
    EXPECT_EQ(main_scripts(f.h), std::vector<std::string>{std::string(update_done_statement)});
    EXPECT_EQ(f.h.fakes.installer.installed(), std::vector<std::string>{"pending bytes"});
    EXPECT_EQ(f.h.fakes.shell.restart_count(), 1);
}

}  // namespace
}  // namespace murmelo::app
