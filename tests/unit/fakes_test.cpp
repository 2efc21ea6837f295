#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_platform.h"

namespace murmelo::fakes {
namespace {

using platform::LogicalSize;
using platform::PageSource;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowAttributes;

WindowAttributes attributes(std::string label) {
    WindowAttributes result;
    result.label = std::move(label);
    result.page = PageSource::own_page("ask.html");
    return result;
}

template <typename T>
std::string error_of(const Result<T>& result) {
    return result ? std::string("<success>") : result.error();
}

TEST(FakeWindowManager, CreateOnTakenLabelFailsAndKeepsTheFirstWindow) {
    FakeWindowManager windows;
    auto first = attributes("ask");
    first.title = "first";
    ASSERT_TRUE(windows.create(first));

    auto second = attributes("ask");
    second.title = "second";
    EXPECT_FALSE(windows.create(second));
    EXPECT_EQ(windows.window("ask")->attributes.title, "first");
    EXPECT_EQ(windows.log(), std::vector<std::string>{"create ask"});
}

TEST(FakeWindowManager, EveryOperationOnAMissingLabelFails) {
    using platform::WindowManager;
    const std::vector<std::pair<const char*, std::function<std::string(WindowManager&)>>>
        operations = {
            {"destroy", [](WindowManager& w) { return error_of(w.destroy("gone")); }},
            {"show", [](WindowManager& w) { return error_of(w.show("gone")); }},
            {"hide", [](WindowManager& w) { return error_of(w.hide("gone")); }},
            {"minimize", [](WindowManager& w) { return error_of(w.minimize("gone")); }},
            {"unminimize", [](WindowManager& w) { return error_of(w.unminimize("gone")); }},
            {"focus", [](WindowManager& w) { return error_of(w.focus("gone")); }},
            {"is_visible", [](WindowManager& w) { return error_of(w.is_visible("gone")); }},
            {"is_focused", [](WindowManager& w) { return error_of(w.is_focused("gone")); }},
            {"set_inner_size",
             [](WindowManager& w) {
                 return error_of(w.set_inner_size("gone", {1, 1}));
             }},
            {"set_inner_size_physical",
             [](WindowManager& w) {
                 return error_of(w.set_inner_size_physical("gone", {1, 1}));
             }},
            {"set_position",
             [](WindowManager& w) {
                 return error_of(w.set_position("gone", {1, 1}));
             }},
            {"set_position_physical",
             [](WindowManager& w) {
                 return error_of(w.set_position_physical("gone", {1, 1}));
             }},
            {"outer_position", [](WindowManager& w) { return error_of(w.outer_position("gone")); }},
            {"outer_size", [](WindowManager& w) { return error_of(w.outer_size("gone")); }},
            {"inner_size", [](WindowManager& w) { return error_of(w.inner_size("gone")); }},
            {"scale_factor", [](WindowManager& w) { return error_of(w.scale_factor("gone")); }},
            {"current_monitor",
             [](WindowManager& w) { return error_of(w.current_monitor("gone")); }},
            {"set_always_on_top",
             [](WindowManager& w) { return error_of(w.set_always_on_top("gone", true)); }},
            {"request_attention",
             [](WindowManager& w) { return error_of(w.request_attention("gone", std::nullopt)); }},
            {"set_click_through",
             [](WindowManager& w) { return error_of(w.set_click_through("gone", true)); }},
            {"is_click_through",
             [](WindowManager& w) { return error_of(w.is_click_through("gone")); }},
            {"set_capture_excluded",
             [](WindowManager& w) { return error_of(w.set_capture_excluded("gone", true)); }},
            {"native_handle", [](WindowManager& w) { return error_of(w.native_handle("gone")); }},
            {"eval", [](WindowManager& w) { return error_of(w.eval("gone", "1")); }},
            {"navigate",
             [](WindowManager& w) { return error_of(w.navigate("gone", "https://a.test/")); }},
            {"current_url", [](WindowManager& w) { return error_of(w.current_url("gone")); }},
            {"start_dragging", [](WindowManager& w) { return error_of(w.start_dragging("gone")); }},
        };

    FakeWindowManager windows;
    ASSERT_TRUE(windows.create(attributes("main")));
    ASSERT_TRUE(windows.create(attributes("gone")));
    ASSERT_TRUE(windows.destroy("gone"));
    windows.clear_log();
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(operation(windows), kWindowNotFound) << name;
    }
    EXPECT_TRUE(windows.log().empty());
    EXPECT_FALSE(windows.exists("gone"));
    EXPECT_TRUE(windows.exists("main"));
}

// The thread that built the fake is the UI thread; window calls from any other are recorded,
// inspection is not.
TEST(FakeWindowManager, RecordsWindowCallsOffTheUiThread) {
    FakeWindowManager windows;
    platform::WindowAttributes main;
    main.label = "main";
    ASSERT_TRUE(windows.create(main));
    EXPECT_TRUE(windows.exists("main"));
    EXPECT_TRUE(windows.thread_violations().empty());

    std::thread([&] {
        (void)windows.eval("main", "1");
        (void)windows.exists("main");
        (void)windows.window("main");
        (void)windows.log();
    }).join();
    EXPECT_EQ(windows.thread_violations(),
              (std::vector<std::string>{"eval called off the UI thread",
                                        "exists called off the UI thread"}));
}

TEST(FakeWindowManager, FailNextFailsOnceAndFailAlwaysUntilCleared) {
    FakeWindowManager windows;
    windows.fail_next("create", "no display");
    auto failed = windows.create(attributes("ask"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display");
    EXPECT_FALSE(windows.exists("ask"));
    ASSERT_TRUE(windows.create(attributes("ask")));

    windows.fail_always("eval");
    EXPECT_FALSE(windows.eval("ask", "a()"));
    EXPECT_FALSE(windows.eval("ask", "b()"));
    EXPECT_TRUE(windows.show("ask"));  // other operations are unaffected
    windows.clear_failures();
    EXPECT_TRUE(windows.eval("ask", "c()"));

    EXPECT_EQ(windows.window("ask")->evaluated_scripts, std::vector<std::string>{"c()"});
    EXPECT_EQ(windows.log(), (std::vector<std::string>{"create ask", "show ask", "eval ask c()"}));
}

TEST(FakeWindowManager, SizesAndPositionsFollowTheScaleFactorAndDecorations) {
    FakeWindowManager windows;
    windows.set_default_scale_factor(1.5);
    windows.set_decoration_size({10, 30});
    auto decorated = attributes("main");
    decorated.inner_size = LogicalSize{401, 300};
    auto bare = attributes("strip");
    bare.decorations = false;
    bare.inner_size = LogicalSize{100, 10};
    ASSERT_TRUE(windows.create(decorated));
    ASSERT_TRUE(windows.create(bare));

    EXPECT_EQ(*windows.inner_size("main"), (PhysicalSize{602, 450}));  // 601.5 rounds up
    EXPECT_EQ(*windows.outer_size("main"), (PhysicalSize{612, 480}));
    EXPECT_EQ(*windows.outer_size("strip"), (PhysicalSize{150, 15}));

    ASSERT_TRUE(windows.set_inner_size("main", {200, 100}));
    EXPECT_EQ(*windows.inner_size("main"), (PhysicalSize{300, 150}));
    EXPECT_EQ(*windows.outer_size("main"), (PhysicalSize{310, 180}));
    ASSERT_TRUE(windows.set_position("main", {-20, 40}));
    EXPECT_EQ(*windows.outer_position("main"), (PhysicalPosition{-30, 60}));
}

TEST(FakeWindowManager, CurrentUrlOfOwnAndRemotePages) {
    FakeWindowManager windows("test-ui://pages/");
    auto remote = attributes("main");
    remote.page = PageSource::remote("https://chat.example/chat");
    ASSERT_TRUE(windows.create(attributes("ask")));
    ASSERT_TRUE(windows.create(remote));

    EXPECT_EQ(*windows.current_url("ask"), "test-ui://pages/ask.html");
    EXPECT_EQ(*windows.current_url("main"), "https://chat.example/chat");
    ASSERT_TRUE(windows.set_current_url("main", "https://elsewhere.example/"));
    EXPECT_EQ(*windows.current_url("main"), "https://elsewhere.example/");
}

TEST(FakeShell, RunsPostedWorkInOrderIncludingWorkPostedWhileRunning) {
    FakeShell shell;
    std::vector<std::string> order;
    shell.post_to_ui([&] {
        order.push_back("a");
        shell.post_to_ui([&] { order.push_back("a.nested"); });
    });
    shell.post_to_ui([&] { order.push_back("b"); });
    EXPECT_EQ(shell.posted_count(), 2U);

    EXPECT_EQ(shell.run_posted(), 3U);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a.nested"}));
    EXPECT_EQ(shell.posted_count(), 0U);
    EXPECT_EQ(shell.run_posted(), 0U);
}

TEST(FakeShell, WorkPostedFromAWorkerRunsOnTheUiThread) {
    FakeShell shell;
    bool worker_on_ui = true;
    bool work_on_ui = false;
    std::thread worker([&] {
        worker_on_ui = shell.on_ui_thread();
        shell.post_to_ui([&] { work_on_ui = shell.on_ui_thread(); });
    });
    worker.join();

    EXPECT_FALSE(work_on_ui);  // not yet run
    EXPECT_EQ(shell.run_posted(), 1U);
    EXPECT_FALSE(worker_on_ui);
    EXPECT_TRUE(work_on_ui);
}

TEST(FakeShell, DelayedWorkWaitsForTheVirtualClockAndComesDueInTimeOrder) {
    using std::chrono::milliseconds;
    FakeShell shell;
    std::vector<std::string> order;
    shell.post_to_ui_after(milliseconds(300), [&] { order.push_back("late"); });
    shell.post_to_ui_after(milliseconds(100), [&] { order.push_back("early"); });
    shell.post_to_ui_after(milliseconds(300), [&] { order.push_back("late.second"); });

    shell.advance_ui_time(milliseconds(99));
    EXPECT_EQ(shell.run_posted(), 0U);
    shell.advance_ui_time(milliseconds(1));
    EXPECT_EQ(shell.run_posted(), 1U);
    // Delays count from the virtual time of the post.
    shell.post_to_ui_after(milliseconds(150), [&] { order.push_back("from.100"); });
    shell.advance_ui_time(milliseconds(200));
    EXPECT_EQ(shell.delayed_count(), 0U);
    EXPECT_EQ(shell.run_posted(), 3U);

    EXPECT_EQ(order, (std::vector<std::string>{"early", "from.100", "late", "late.second"}));
    EXPECT_EQ(shell.requested_delays(),
              (std::vector<milliseconds>{milliseconds(300), milliseconds(100), milliseconds(300),
                                         milliseconds(150)}));
    EXPECT_EQ(shell.ui_time(), milliseconds(300));
}

TEST(FakeWindowManager, PageCallsReachTheStoredHandler) {
    FakeWindowManager windows;
    EXPECT_FALSE(windows.call_from_page({}, [](platform::PageReply) {}));

    std::vector<std::string> seen;
    windows.set_page_call_handler(
        [&](platform::PageCall call, std::function<void(platform::PageReply)> reply) {
            seen.push_back(call.window_label + " " + call.command + " " + call.args_json);
            reply({platform::PageReply::Kind::Json, "true"});
        });
    std::string answer;
    EXPECT_TRUE(windows.has_page_call_handler());
    EXPECT_TRUE(windows.call_from_page({"main", "https://chat.example/chat", "ping", "{}"},
                                       [&](platform::PageReply reply) { answer = reply.text; }));
    EXPECT_EQ(seen, std::vector<std::string>{"main ping {}"});
    EXPECT_EQ(answer, "true");
}

TEST(FakeOpener, ChromeCandidatesAndStartAttemptsAreRecorded) {
    FakeOpener opener;
    EXPECT_TRUE(opener.chrome_candidates().empty());
    opener.set_chrome_candidates({"/opt/a/chrome", "/opt/b/chrome"});
    EXPECT_EQ(opener.chrome_candidates(),
              (std::vector<std::filesystem::path>{"/opt/a/chrome", "/opt/b/chrome"}));

    opener.fail_start("cannot start");
    EXPECT_FALSE(opener.start_process("/opt/a/chrome", {"https://x.example/"}));
    opener.fail_start(std::nullopt);
    EXPECT_TRUE(opener.start_process("/opt/b/chrome", {"https://x.example/"}));
    EXPECT_EQ(opener.start_attempts(),
              (std::vector<std::filesystem::path>{"/opt/a/chrome", "/opt/b/chrome"}));
    ASSERT_EQ(opener.started_processes().size(), 1U);
    EXPECT_EQ(opener.started_processes()[0].program, "/opt/b/chrome");
}

TEST(FakeDeepLinks, DeliveryIsRecordedAndReachesTheHandlerOnceSet) {
    FakeDeepLinks links;
    links.deliver({"murmelo://early"});
    std::vector<std::string> handled;
    links.set_handler([&](const std::vector<std::string>& urls) {
        handled.insert(handled.end(), urls.begin(), urls.end());
    });
    links.deliver({"murmelo://a", "murmelo://b"});

    EXPECT_EQ(handled, (std::vector<std::string>{"murmelo://a", "murmelo://b"}));
    EXPECT_EQ(links.delivered(), (std::vector<std::vector<std::string>>{
                                     {"murmelo://early"}, {"murmelo://a", "murmelo://b"}}));
}

TEST(FakeDataProtection, RoundTripsBytesForTheSameUserOnly) {
    FakeDataProtection alice("alice");
    FakeDataProtection bob("bob");
    const std::string secret("key\0\xC3\xA9\xFF", 7);

    auto sealed = alice.protect(secret);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(static_cast<unsigned char>(sealed->front()), 0xFFU);  // never valid UTF-8
    EXPECT_EQ(sealed->find("key"), std::string::npos);
    EXPECT_EQ(*alice.unprotect(*sealed), secret);

    EXPECT_FALSE(bob.unprotect(*sealed));
    EXPECT_FALSE(alice.unprotect(secret));
    EXPECT_FALSE(alice.unprotect(sealed->substr(0, sealed->size() - 1)));
    EXPECT_FALSE(alice.unprotect(*sealed + "zz"));
}

TEST(FakeTray, OnlyEnabledItemsOfTheMenuCanBeClicked) {
    FakeTray tray;
    std::vector<std::string> clicked;
    platform::TrayDescription description;
    description.menu = {{"open", "Open", true}, {"", "", true}, {"quit", "Quit", false}};
    description.on_menu = [&](const std::string& id) { clicked.push_back(id); };
    auto items = tray.create(description);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2U);  // the separator is left out
    EXPECT_EQ((*items)[1].first, "quit");

    EXPECT_FALSE(tray.click_menu("quit"));
    ASSERT_TRUE((*items)[1].second->set_enabled(true));
    EXPECT_TRUE(tray.click_menu("quit"));
    EXPECT_FALSE(tray.click_menu("missing"));
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
    EXPECT_FALSE(tray.create(description));
}

TEST(FakeGlobalShortcuts, RegistrationRulesAndDelivery) {
    FakeGlobalShortcuts shortcuts;
    const platform::Shortcut mine{.control = true, .alt = true, .key = 'M'};
    const platform::Shortcut taken{.control = true, .key = 'C'};
    shortcuts.set_taken_by_other_program(taken, true);
    int presses = 0;
    shortcuts.set_handler([&](const platform::Shortcut&, platform::ShortcutState) { ++presses; });

    EXPECT_FALSE(shortcuts.register_shortcut(taken));
    EXPECT_FALSE(shortcuts.press(mine));
    ASSERT_TRUE(shortcuts.register_shortcut(mine));
    EXPECT_FALSE(shortcuts.register_shortcut(mine));
    EXPECT_TRUE(shortcuts.press(mine));
    ASSERT_TRUE(shortcuts.unregister_shortcut(mine));
    EXPECT_FALSE(shortcuts.press(mine));
    EXPECT_EQ(presses, 1);
}

TEST(FakeDialogs, AnswersOldestMessageFirstAndSaveAnswersInQueueOrder) {
    FakeDialogs dialogs;
    std::vector<std::string> answers;
    const auto answer_as = [&](std::string name) {
        return [&answers, name](bool accepted) {
            answers.push_back(name + (accepted ? " yes" : " no"));
        };
    };
    dialogs.show_message({"first", "text", "Yes", "No"}, answer_as("first"));
    dialogs.show_message({"second", "text", "Yes", "No"}, answer_as("second"));
    EXPECT_TRUE(dialogs.answer_message(false));
    EXPECT_TRUE(dialogs.answer_message(true));
    EXPECT_FALSE(dialogs.answer_message(true));
    EXPECT_EQ(answers, (std::vector<std::string>{"first no", "second yes"}));

    dialogs.queue_save_path("/tmp/a.txt");
    dialogs.queue_save_cancel();
    dialogs.queue_save_error("portal gone");
    std::vector<platform::Dialogs::SaveAnswer> saves;
    const auto keep = [&saves](platform::Dialogs::SaveAnswer answer) {
        saves.push_back(std::move(answer));
    };
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        dialogs.choose_save_path(name, keep);
    ASSERT_EQ(saves.size(), 3u);  // nothing queued for the last one: it stays open
    EXPECT_EQ(saves[0]->value(), "/tmp/a.txt");
    EXPECT_EQ(*saves[1], std::nullopt);
    EXPECT_EQ(error_of(saves[2]), "portal gone");
    EXPECT_EQ(dialogs.open_saves(), 1u);
    EXPECT_TRUE(dialogs.answer_save(std::optional<std::filesystem::path>("/tmp/d.txt")));
    ASSERT_EQ(saves.size(), 4u);
    EXPECT_EQ(saves[3]->value(), "/tmp/d.txt");
    EXPECT_FALSE(dialogs.answer_save(std::optional<std::filesystem::path>()));
    EXPECT_EQ(dialogs.proposed_names(),
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
}

TEST(FakeInputInjector, RefusedEventsAreSkippedAndMovesLandOnTheDisplaysPixels) {
    FakeInputInjector injector;
    const std::vector<platform::InputEvent> batch = {platform::PointerMove{0.5, 0.25},
                                                     platform::PointerButton{0, true},
                                                     platform::VirtualKey{0x41, true}};
    injector.refuse_after(1);
    auto refused = injector.inject(batch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the system refused the input");
    EXPECT_EQ(injector.event_log(), std::vector<std::string>{"move 960,270"});

    injector.stop_refusing();
    injector.set_primary_display_size({3, 2});
    ASSERT_TRUE(injector.inject(batch));
    injector.fail_display_size("no display");
    auto unsized = injector.inject(batch);
    ASSERT_FALSE(unsized);
    EXPECT_EQ(unsized.error(), "no display");
    EXPECT_EQ(injector.event_log(),
              (std::vector<std::string>{"move 960,270", "move 1,0", "button 0 down",
                                        "key 0x41 down", "button 0 down", "key 0x41 down"}));
    EXPECT_EQ(injector.events().size(), 6u);
}

TEST(FakeScreenCapture, FramesHaveTheListedSizeAndFormatAndVanishedMonitorsFail) {
    FakeScreenCapture capture;
    platform::MonitorRecord small{.device_name = "S", .id = 7, .width = 3, .height = 2};
    capture.set_monitors({small});
    capture.set_format(platform::PixelFormat::Bgrx);
    capture.set_colour({1, 2, 3, 255});

    platform::Frame frame;
    auto keep = [&frame](const platform::ImageView& view) -> Result<void> {
        frame.width = view.width;
        frame.stride = view.stride;
        frame.pixels.assign(view.pixels, view.pixels + std::size_t{view.stride} * view.height);
        return {};
    };
    ASSERT_TRUE(capture.capture(small, keep));
    EXPECT_EQ(frame.width, 3U);
    EXPECT_EQ(frame.stride, 12U);
    ASSERT_EQ(frame.pixels.size(), 24U);
    EXPECT_EQ(frame.pixels[20], 3);  // blue first
    EXPECT_EQ(frame.pixels[22], 1);

    capture.set_monitors({});
    EXPECT_FALSE(capture.capture(small, keep));
    EXPECT_EQ(capture.captured(), std::vector<std::string>{"S"});
}

TEST(FakePlatform, BundleRefersToTheOwnedFakes) {
    FakePlatform fakes;
    auto bundle = fakes.platform();
    ASSERT_TRUE(bundle.windows.create(attributes("main")));
    ASSERT_TRUE(bundle.notifications.show("Title", "Body"));
    EXPECT_TRUE(fakes.windows.exists("main"));
    EXPECT_EQ(fakes.notifications.shown(), (std::vector<ShownNotification>{{"Title", "Body"}}));
}

}  // namespace
}  // namespace murmelo::fakes
