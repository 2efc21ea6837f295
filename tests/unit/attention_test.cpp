#include "app/attention.h"

#include <gtest/gtest.h>

#include "unit/app_harness.h"

namespace murmelo::app {
namespace {

using fakes::ShownNotification;
using platform::Attention;
using testing_support::AppHarness;
using testing_support::value_of;

std::string on_args(bool on) { return nlohmann::json{{"on", on}}.dump(); }
std::string notify_args(const std::string& title, const std::string& body) {
    return nlohmann::json{{"title", title}, {"body", body}}.dump();
}

TEST(CallAttention, OnRestoresRaisesAndKeepsAboveUntilOff) {
    AppHarness h;
    ASSERT_TRUE(h.fakes.windows.minimize("main"));
    ASSERT_TRUE(h.fakes.windows.set_focused("main", false));

    EXPECT_EQ(value_of(h.call("call_attention", on_args(true))), nullptr);
    auto main = h.fakes.windows.window("main");
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_TRUE(main->always_on_top);
    EXPECT_EQ(main->attention, Attention::Critical);

    EXPECT_EQ(value_of(h.call("call_attention", on_args(false))), nullptr);
    main = h.fakes.windows.window("main");
    EXPECT_FALSE(main->always_on_top);
    EXPECT_EQ(main->attention, std::nullopt);
    // Released, not sent away.
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->visible);
}

TEST(CallAttention, DoesNothingForOtherPagesOrWithoutAMainWindow) {
    AppHarness other;
    other.navigate_main("https://preview.talvora.example/chat");
    ASSERT_TRUE(other.fakes.windows.minimize("main"));
    other.fakes.windows.clear_log();
    for (bool on : {true, false})
        EXPECT_EQ(value_of(other.call("call_attention", on_args(on))), nullptr);
    EXPECT_TRUE(other.fakes.windows.log().empty());

    AppHarness none(testing_support::MainWindow::Absent);
    for (bool on : {true, false}) {
        EXPECT_EQ(value_of(none.call_from("main", testing_support::chat_page, "call_attention", on_args(on))),
                  nullptr);
    }
    EXPECT_TRUE(none.fakes.windows.log().empty());
}

TEST(CallAttention, WindowErrorsAreIgnored) {
    AppHarness h;
    for (const char* operation : {"unminimize", "show", "focus", "set_always_on_top", "request_attention"})
        h.fakes.windows.fail_always(operation);
    EXPECT_EQ(value_of(h.call("call_attention", on_args(true))), nullptr);
    EXPECT_EQ(value_of(h.call("call_attention", on_args(false))), nullptr);
}

TEST(ShowNotification, TitleAndBodyAreCleanedAndCut) {
    struct Case {
        const char* what;
        std::string title;
        std::string body;
        ShownNotification shown;
    };
    const std::string emoji = "\xF0\x9F\x8E\xA4";  // one character, four bytes
    const Case cases[] = {
        {"plain", "Ana", "Hello there", {"Ana", "Hello there"}},
        {"100-character title", std::string(100, 't'), "b", {std::string(80, 't'), "b"}},
        {"line breaks in the body", "Ana", "one\ntwo\r\nthree", {"Ana", "onetwothree"}},
        {"title of control characters only", "\x01\t\n\x7F\xC2\x80\xC2\x9F", "b", {"", "b"}},
        {"no trimming", "  Ana  ", " hi ", {"  Ana  ", " hi "}},
        {"long body", "t", std::string(250, 'b'), {"t", std::string(200, 'b')}},
        {"characters, not bytes", std::string(10, 'x') + [&] {
             std::string many;
             for (int i = 0; i < 80; ++i) many += emoji;
             return many;
         }(),
         "", {std::string(10, 'x') + [&] {
             std::string kept;
             for (int i = 0; i < 70; ++i) kept += emoji;
             return kept;
         }(), ""}},
        {"dropped characters do not count", std::string(79, 'a') + "\n\n" + "bc", "", {std::string(79, 'a') + "b", ""}},
        {"markup stays text", "<b>Tom</b> & Jerry", "a < b", {"<b>Tom</b> & Jerry", "a < b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        EXPECT_EQ(value_of(h.call("show_notification", notify_args(c.title, c.body))), nullptr);
        EXPECT_EQ(h.fakes.notifications.shown(), std::vector<ShownNotification>{c.shown});
    }
}

TEST(ShowNotification, AnUnfocusedMainWindowFlashesBriefly) {
    struct Case {
        const char* what;
        bool focused;
        bool focus_unknown;
        std::optional<Attention> attention;
    };
    const Case cases[] = {
        {"focused", true, false, std::nullopt},
        {"not focused", false, false, Attention::Informational},
        {"focus cannot be read", true, true, Attention::Informational},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        ASSERT_TRUE(h.fakes.windows.set_focused("main", c.focused));
        if (c.focus_unknown)
            h.fakes.windows.fail_always("is_focused");
        EXPECT_EQ(value_of(h.call("show_notification", notify_args("t", "b"))), nullptr);
        EXPECT_EQ(h.fakes.notifications.shown().size(), 1U);
        EXPECT_EQ(h.fakes.windows.window("main")->attention, c.attention);
    }
    // A failed flash does not undo a shown notification.
    AppHarness h;
    ASSERT_TRUE(h.fakes.windows.set_focused("main", false));
    h.fakes.windows.fail_always("request_attention");
    EXPECT_EQ(value_of(h.call("show_notification", notify_args("t", "b"))), nullptr);
}

TEST(ShowNotification, FailuresCarryTheServiceTextAndFlashNothing) {
    AppHarness h;
    ASSERT_TRUE(h.fakes.windows.set_focused("main", false));
    const std::string service_error = "The name org.freedesktop.Notifications was not provided by any .service files";
    h.fakes.notifications.fail(service_error);
    EXPECT_EQ(value_of(h.call("show_notification", notify_args("t", "b"))), "error: " + service_error);
    EXPECT_EQ(h.fakes.windows.window("main")->attention, std::nullopt);
}

TEST(ShowNotification, OnlyTheServicePageMayNotify) {
    AppHarness h;
    h.navigate_main("https://preview.talvora.example/chat");
    ASSERT_TRUE(h.fakes.windows.set_focused("main", false));
    EXPECT_EQ(value_of(h.call("show_notification", notify_args("t", "b"))), "error: not allowed");
    EXPECT_TRUE(h.fakes.notifications.shown().empty());
    EXPECT_EQ(h.fakes.windows.window("main")->attention, std::nullopt);
}

TEST(ShowNotification, ArgumentsMustBeStrings) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("show_notification", R"({"title":"t"})")),
              "error: invalid argument `body` for command `show_notification`: expected a string");
    EXPECT_EQ(value_of(h.call("show_notification", R"({"title":null,"body":"b"})")),
              "error: invalid argument `title` for command `show_notification`: expected a string");
    EXPECT_TRUE(h.fakes.notifications.shown().empty());
}

TEST(SetCaptureProtected, SwitchesTheCallingWindowAndPassesTheShellsError) {
    AppHarness h;
    EXPECT_EQ(value_of(h.call("set_capture_protected", on_args(true))), nullptr);
    EXPECT_TRUE(h.fakes.windows.window("main")->capture_excluded);
    EXPECT_EQ(value_of(h.call("set_capture_protected", on_args(false))), nullptr);
    EXPECT_FALSE(h.fakes.windows.window("main")->capture_excluded);

    h.fakes.windows.fail_next("set_capture_excluded", "no capture protection here");
    EXPECT_EQ(value_of(h.call("set_capture_protected", on_args(true))), "error: no capture protection here");
    EXPECT_FALSE(h.fakes.windows.window("main")->capture_excluded);

    h.navigate_main("https://preview.talvora.example/chat");
    EXPECT_EQ(value_of(h.call("set_capture_protected", on_args(true))), "error: not allowed");
    EXPECT_FALSE(h.fakes.windows.window("main")->capture_excluded);
}

}  // namespace
}  // namespace murmelo::app
