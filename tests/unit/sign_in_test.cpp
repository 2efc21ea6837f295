#include "app/sign_in.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::AppHarness;
using testing_support::MainWindow;
using testing_support::value_of;

std::string query_value(const std::string& address, const std::string& name) {
    auto parsed = testing_support::parse_or_die(address.c_str());
    auto query = parsed.search();
    if (!query.empty())
        query.remove_prefix(1);
    for (const auto& [key, value] : url::parse_form_urlencoded(query)) {
        if (key == name)
            return value;
    }
    return "<none>";
}

// Starts a sign-in from the service page; returns the challenge the browser was sent.
std::string start_sign_in(AppHarness& h) {
    EXPECT_EQ(value_of(h.call("google_sign_in")), nullptr);
    auto opened = h.fakes.opener.opened_urls();
    return opened.empty() ? std::string() : query_value(opened.back(), "desktop");
}

std::vector<std::string> navigations(AppHarness& h) { return h.fakes.windows.window("main")->navigations; }

TEST(SignInChallenge, MatchesTheProofKeyExample) {
    // RFC 7636, appendix B.
    EXPECT_EQ(sign_in_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ServiceAddress, ResolvesAtTheRootAndFormEncodesTheQuery) {
    auto base = testing_support::parse_or_die("https://svc.example/app");
    auto address = service_address(base, "/auth/desktop", {{"ticket", "a b&c"}, {"verifier", "x/y"}});
    ASSERT_TRUE(address);
    EXPECT_EQ(address->href(), "https://svc.example/auth/desktop?ticket=a+b%26c&verifier=x%2Fy");
}

TEST(GoogleSignIn, OpensTheDefaultBrowserWithTheChallengeOfAFreshVerifier) {
    AppHarness h;
    const std::filesystem::path chrome = "/opt/google/chrome/chrome";
    h.fakes.opener.set_chrome_candidates({chrome});
    h.fakes.opener.add_regular_file(chrome);

    auto challenge = start_sign_in(h);
    auto opened = h.fakes.opener.opened_urls();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_TRUE(opened[0].starts_with("https://talvora.example/auth/google?desktop=")) << opened[0];
    EXPECT_TRUE(h.fakes.opener.start_attempts().empty());

    auto pending = h.state.pending_sign_in.copy();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->verifier.size(), 43U);
    EXPECT_EQ(crypto::base64url_decode(pending->verifier).value_or("").size(), 32U);
    EXPECT_EQ(pending->created, h.monotonic.now());
    EXPECT_EQ(challenge, sign_in_challenge(pending->verifier));
    EXPECT_EQ(challenge.size(), 43U);
}

TEST(GoogleSignIn, RefusedOutsideTheServicePage) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call_from("main", "https://preview.talvora.example/chat", "google_sign_in", "{}")),
              "error: not allowed");
    EXPECT_FALSE(h.state.pending_sign_in.copy());
    EXPECT_TRUE(h.fakes.opener.opened_urls().empty());
}

TEST(GoogleSignIn, BrowserFailureIsReportedAndTheVerifierStaysPending) {
    AppHarness h;
    h.fakes.opener.fail_open("no browser");
    EXPECT_EQ(value_of(h.call("google_sign_in")), "error: no browser");
    auto pending = h.state.pending_sign_in.copy();
    ASSERT_TRUE(pending);

    handle_deep_links(h.app, {"murmelo://login?ticket=T1"});
    EXPECT_EQ(navigations(h),
              std::vector<std::string>{"https://talvora.example/auth/desktop?ticket=T1&verifier=" + pending->verifier});
}

TEST(SignInDeepLink, CompletesInTheMainWindowAndBringsItForward) {
    AppHarness h;
    ASSERT_TRUE(h.fakes.windows.minimize("main"));
    ASSERT_TRUE(h.fakes.windows.hide("main"));
    auto challenge = start_sign_in(h);
    h.fakes.windows.clear_log();

    handle_deep_links(h.app, {"murmelo://login?ticket=Abc-123_x"});
    auto loaded = navigations(h);
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_TRUE(loaded[0].starts_with("https://talvora.example/auth/desktop?ticket=Abc-123_x&verifier="));
    EXPECT_EQ(sign_in_challenge(query_value(loaded[0], "verifier")), challenge);
    EXPECT_EQ(h.fakes.windows.log(),
              (std::vector<std::string>{"navigate main " + loaded[0], "unminimize main", "show main", "focus main"}));
    EXPECT_FALSE(h.state.pending_sign_in.copy());
}

TEST(SignInDeepLink, OnlyTheLatestAttemptsVerifierCompletes) {
    AppHarness h;
    auto first = start_sign_in(h);
    auto second = start_sign_in(h);
    ASSERT_NE(first, second);

    handle_deep_links(h.app, {"murmelo://login?ticket=for-the-first"});
    ASSERT_EQ(navigations(h).size(), 1U);
    EXPECT_EQ(sign_in_challenge(query_value(navigations(h)[0], "verifier")), second);
}

TEST(SignInDeepLink, TicketRules) {
    struct Case {
        std::string link;
        std::optional<std::string> ticket;  // nullopt: ignored, the sign-in stays pending
    };
    const Case cases[] = {
        {"murmelo://login?ticket=abc", "abc"},
        {"murmelo://login?x=1&ticket=first&ticket=second", "first"},
        {"murmelo://login?&&ticket=a&", "a"},
        {"murmelo://login/?ticket=a#frag", "a"},
        {"murmelo://login?ticket=" + std::string(64, 'k'), std::string(64, 'k')},
        {"murmelo://login?ticket=", ""},
        {"murmelo://login?ticket", ""},
        {"murmelo://login?tick%65t=encoded-name", "encoded-name"},
        {"murmelo://login?ticket=" + std::string(65, 'k'), std::nullopt},
        {"murmelo://login?ticket=a.b", std::nullopt},
        {"murmelo://login?ticket=a%2Fb", std::nullopt},
        {"murmelo://login?ticket=a+b", std::nullopt},
        {"murmelo://login?ticket=%C3%A9", std::nullopt},
        {"murmelo://login?other=1", std::nullopt},
        {"murmelo://login", std::nullopt},
        {"murmelo://Login?ticket=abc", std::nullopt},
        {"murmelo://login.example?ticket=abc", std::nullopt},
        {"murmelo:login?ticket=abc", std::nullopt},
        {"https://login?ticket=abc", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        AppHarness h;
        start_sign_in(h);
        auto pending = h.state.pending_sign_in.copy();
        ASSERT_TRUE(pending);
        handle_deep_links(h.app, {c.link});
        if (c.ticket) {
            EXPECT_EQ(navigations(h),
                      std::vector<std::string>{service_address(h.state.base_url, "/auth/desktop",
                                                               {{"ticket", *c.ticket}, {"verifier", pending->verifier}})
                                                   ->href()})
                << c.link;
            EXPECT_FALSE(h.state.pending_sign_in.copy()) << c.link;
        } else {
            EXPECT_TRUE(navigations(h).empty()) << c.link;
            EXPECT_TRUE(h.state.pending_sign_in.copy()) << c.link;
        }
    }
}

TEST(SignInDeepLink, ExpiresAfter599WholeSeconds) {
    struct Case {
        milliseconds age;
        bool accepted;
    };
    const Case cases[] = {
        {seconds(0), true},    {seconds(599), true},   {seconds(599) + milliseconds(999), true},
        {seconds(600), false}, {seconds(3600), false},
    };
    for (const auto& c : cases) {
        AppHarness h;
        start_sign_in(h);
        h.monotonic.advance(c.age);
        handle_deep_links(h.app, {"murmelo://login?ticket=t"});
        EXPECT_EQ(navigations(h).size(), c.accepted ? 1U : 0U) << c.age.count();
        // Used or expired, the slot is empty afterwards.
        EXPECT_FALSE(h.state.pending_sign_in.copy()) << c.age.count();
    }
}

TEST(SignInDeepLink, NothingPendingMeansNothingHappens) {
    AppHarness h;
    h.fakes.windows.clear_log();
    handle_deep_links(h.app, {"murmelo://login?ticket=t"});
    EXPECT_TRUE(h.fakes.windows.log().empty());
}

TEST(SignInDeepLink, OneAnnouncementCompletesAtMostOnce) {
    AppHarness h;
    start_sign_in(h);
    handle_deep_links(
        h.app, {"murmelo://login?ticket=bad.one", "murmelo://login?ticket=good", "murmelo://login?ticket=again"});
    EXPECT_EQ(navigations(h).size(), 1U);
    EXPECT_EQ(query_value(navigations(h)[0], "ticket"), "good");
}

TEST(SignInDeepLink, WithoutAMainWindowTheSignInIsUsedUpQuietly) {
    AppHarness h;
    start_sign_in(h);
    ASSERT_TRUE(h.fakes.windows.destroy("main"));
    h.fakes.windows.clear_log();
    handle_deep_links(h.app, {"murmelo://login?ticket=t"});
    EXPECT_TRUE(h.fakes.windows.log().empty());
    EXPECT_FALSE(h.state.pending_sign_in.copy());
}

TEST(SignInDeepLink, ABaseWithAPathStillSignsInAtTheRoot) {
    AppHarness h(MainWindow::Open, "https://talvora.example/app");
    h.state.pending_sign_in.lock()->emplace(PendingSignIn{"v", h.monotonic.now()});
    handle_deep_links(h.app, {"murmelo://login?ticket=t"});
    EXPECT_EQ(navigations(h), std::vector<std::string>{"https://talvora.example/auth/desktop?ticket=t&verifier=v"});
}

}  // namespace
}  // namespace murmelo::app
