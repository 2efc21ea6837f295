// GTK dialogs driven the way a user drives them: found by title with xdotool, answered with real
// pointer clicks and key presses (XTEST). Runs under a window manager (with_display.sh --wm),
// which focuses new windows and closes them on Alt+F4.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "linux/services_test_support.h"
#include "platform/linux/dialogs_gtk.h"
#include "unit/temp_dir.h"

// Last: Xlib's macros (None, Status, Bool...) collide with names in the headers above.
#include <gdk/gdkx.h>

namespace murmelo::platform {
namespace {

using testing_support::iterate_until;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_text;

using SaveAnswer = Result<std::optional<std::filesystem::path>>;

// The first visible toplevel the predicate accepts.
GtkWidget* find_toplevel(const std::function<bool(GtkWindow*)>& accept) {
    GListPtr toplevels(gtk_window_list_toplevels());
    for (GList* entry = toplevels.get(); entry; entry = entry->next) {
        auto* window = GTK_WINDOW(entry->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && accept(window)) return GTK_WIDGET(window);
    }
    return nullptr;
}

GtkWidget* find_toplevel_titled(const std::string& title) {
    return find_toplevel([&](GtkWindow* window) {
        return g_strcmp0(gtk_window_get_title(window), title.c_str()) == 0;
    });
}

GtkWidget* find_button(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget) &&
        g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label.c_str()) == 0)
        return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GListPtr children(gtk_container_get_children(GTK_CONTAINER(widget)));
    for (GList* entry = children.get(); entry; entry = entry->next) {
        if (GtkWidget* found = find_button(GTK_WIDGET(entry->data), label)) return found;
    }
    return nullptr;
}

std::string x_window_of(GtkWidget* window) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
}

// Waits (with the main loop running) until the X server shows this process's window of exactly
// this title; its X id. Only our own live window counts: the window of an earlier dialog with the
// same title may still be on its way out.
std::string wait_for_window(const std::string& title) {
    GtkWidget* ours = nullptr;
    EXPECT_TRUE(iterate_until([&] {
        ours = find_toplevel_titled(title);
        return ours && gtk_widget_get_mapped(ours);
    })) << "no window titled "
        << title;
    if (!ours) return {};
    const std::string id = x_window_of(ours);
    bool seen = false;
    // xdotool's search gives up with BadWindow when a window it looks at goes away meanwhile;
    // asking again is the cure.
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
        auto found = run_program(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        seen = ("\n" + found.output).find("\n" + id + "\n") != std::string::npos;
    }
    EXPECT_TRUE(seen) << "xdotool never saw window " << id << " titled " << title;
    return id;
}

void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = run_program(command);
    EXPECT_EQ(result.exit_status, 0) << result.output;
}

void focus_and_press(const std::string& window, const std::string& keys) {
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", keys});
}

void click_button(const std::string& window, const std::string& title, const std::string& label) {
    GtkWidget* dialog = find_toplevel_titled(title);
    ASSERT_NE(dialog, nullptr);
    GtkWidget* button = find_button(dialog, label);
    ASSERT_NE(button, nullptr) << "no button " << label;
    int x = 0;
    int y = 0;
    ASSERT_TRUE(
        gtk_widget_translate_coordinates(button, dialog, gtk_widget_get_allocated_width(button) / 2,
                                         gtk_widget_get_allocated_height(button) / 2, &x, &y));
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

class DialogsTest : public ::testing::Test {
protected:
    static std::string unique_title() {
        static int counter = 0;
        return "Update ready " + std::to_string(++counter);
    }

    MessageDialog message(const std::string& title) {
        return {
            title,
            "Talvora 1.5.0 is downloaded and ready (you have 1.4.37).\n\nRestart now to finish?",
            "Restart now", "Later"};
    }

    // Opens the save dialog from the UI thread; the answer comes back there by callback.
    std::future<SaveAnswer> choose(const std::string& proposed_name) {
        auto answer = std::make_shared<std::promise<SaveAnswer>>();
        auto future = answer->get_future();
        m_dialogs.choose_save_path(proposed_name, [this, answer](SaveAnswer chosen) {
            EXPECT_EQ(std::this_thread::get_id(), m_ui_thread);
            answer->set_value(std::move(chosen));
        });
        return future;
    }

    static bool ready(std::future<SaveAnswer>& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // A dialog closed by a test leaves the screen before the next test looks for windows.
    void TearDown() override {
        testing_support::drain_main_context();
        gdk_display_sync(gdk_display_get_default());
    }

    GtkDialogs m_dialogs;
    std::thread::id m_ui_thread = std::this_thread::get_id();
};

TEST_F(DialogsTest, MessageAnswerIsTrueOnlyForTheAcceptButton) {
    struct Case {
        const char* name;
        std::function<void(const std::string& window, const std::string& title)> answer;
        bool accepted;
    };
    const Case cases[] = {
        {"accept button",
         [](const auto& window, const auto& title) { click_button(window, title, "Restart now"); },
         true},
        {"reject button",
         [](const auto& window, const auto& title) { click_button(window, title, "Later"); },
         false},
        {"Escape", [](const auto& window, const auto&) { focus_and_press(window, "Escape"); },
         false},
        {"closed by the window manager",
         [](const auto& window, const auto&) { focus_and_press(window, "alt+F4"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = unique_title();
        std::vector<bool> answers;
        std::thread::id answered_on;
        m_dialogs.show_message(message(title), [&](bool accepted) {
            answers.push_back(accepted);
            answered_on = std::this_thread::get_id();
        });

        c.answer(wait_for_window(title), title);

        ASSERT_TRUE(iterate_until([&] { return !answers.empty(); }));
        EXPECT_EQ(answers, std::vector<bool>{c.accepted});
        EXPECT_EQ(answered_on, m_ui_thread);
        EXPECT_TRUE(iterate_until([&] { return find_toplevel_titled(title) == nullptr; }))
            << "the dialog stayed";
    }
}

TEST_F(DialogsTest, MessageShowsTheTextAndBothLabels) {
    const std::string title = unique_title();
    auto shown = message(title);
    shown.reject_label = "Not_now";
    bool answered = false;
    m_dialogs.show_message(shown, [&](bool) { answered = true; });
    auto window = wait_for_window(title);

    GtkWidget* dialog = find_toplevel_titled(title);
    ASSERT_NE(dialog, nullptr);
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    std::unique_ptr<gchar, decltype(&g_free)> text_owner(text, g_free);
    std::unique_ptr<gchar, decltype(&g_free)> secondary_owner(secondary, g_free);
    EXPECT_STREQ(text, title.c_str());
    EXPECT_STREQ(secondary, shown.message.c_str());
    EXPECT_NE(find_button(dialog, "Restart now"), nullptr);
    // An underscore in a label is shown as one, not taken as a mnemonic marker.
    GtkWidget* reject = find_button(dialog, "Not__now");
    ASSERT_NE(reject, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(reject)))), "Not_now");

    focus_and_press(window, "Escape");
    EXPECT_TRUE(iterate_until([&] { return answered; }));
}

TEST_F(DialogsTest, MessageRequestedFromAWorkerIsShownAndAnsweredOnTheUiThread) {
    const std::string title = unique_title();
    std::optional<bool> answer;
    std::thread::id answered_on;
    std::thread worker([&] {
        m_dialogs.show_message(message(title), [&](bool accepted) {
            answer = accepted;
            answered_on = std::this_thread::get_id();
        });
    });
    worker.join();

    click_button(wait_for_window(title), title, "Restart now");

    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(answered_on, m_ui_thread);
}

TEST_F(DialogsTest, SavePathTypedByTheUser) {
    TempDir temp;
    auto chosen = temp.path() / "chosen name.txt";
    auto answer = choose("report.txt");
    auto window = wait_for_window("Save File");

    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", chosen.string()});
    xdotool({"key", "Return"});

    ASSERT_TRUE(iterate_until([&] { return ready(answer); }));
    auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, std::optional<std::filesystem::path>(chosen));
}

TEST_F(DialogsTest, SavePathProposesTheName) {
    auto answer = choose("report 1.txt");

    focus_and_press(wait_for_window("Save File"), "Return");

    ASSERT_TRUE(iterate_until([&] { return ready(answer); }));
    auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->filename(), "report 1.txt");
    EXPECT_TRUE((*result)->is_absolute());
}

TEST_F(DialogsTest, ReplacingAnExistingFileAsksFirst) {
    TempDir temp;
    auto existing = temp.path() / "existing.txt";
    write_text(existing, "old");
    auto answer = choose("report.txt");
    auto window = wait_for_window("Save File");
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", existing.string()});
    xdotool({"key", "Return"});

    GtkWidget* question = nullptr;
    ASSERT_TRUE(iterate_until([&] {
        question = find_toplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
        return question != nullptr;
    })) << "no confirmation was asked";
    EXPECT_FALSE(ready(answer));
    // The confirmation's default answer is to replace.
    focus_and_press(x_window_of(question), "Return");

    ASSERT_TRUE(iterate_until([&] { return ready(answer); }));
    auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, std::optional<std::filesystem::path>(existing));
}

TEST_F(DialogsTest, CancelledSaveIsNoPath) {
    auto answer = choose("report.txt");

    focus_and_press(wait_for_window("Save File"), "Escape");

    ASSERT_TRUE(iterate_until([&] { return ready(answer); }));
    auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, std::nullopt);
}

TEST_F(DialogsTest, SaveDialogOpenedFromAWorkerAnswersOnTheUiThread) {
    std::promise<SaveAnswer> answer;
    auto future = answer.get_future();
    std::thread::id answered_on;
    std::thread worker([&] {
        m_dialogs.choose_save_path("report.txt", [&](SaveAnswer chosen) {
            answered_on = std::this_thread::get_id();
            answer.set_value(std::move(chosen));
        });
    });
    worker.join();

    focus_and_press(wait_for_window("Save File"), "Escape");

    ASSERT_TRUE(iterate_until([&] { return ready(future); }));
    auto result = future.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(answered_on, m_ui_thread);
}

TEST(DialogsLifetimeTest, DestroyingTheDialogsEndsAWaitingSaveWithAnError) {
    auto dialogs = std::make_unique<GtkDialogs>();
    std::promise<Result<std::optional<std::filesystem::path>>> answered;
    auto answer = answered.get_future();
    dialogs->choose_save_path("report.txt", [&](auto chosen) { answered.set_value(std::move(chosen)); });
    ASSERT_TRUE(iterate_until([] {
        return find_toplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }) != nullptr;
    }));

    dialogs.reset();

    ASSERT_TRUE(iterate_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(answer.get().has_value());
    EXPECT_EQ(find_toplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }), nullptr);
}

}  // namespace
}  // namespace murmelo::platform

int main(int argc, char** argv) {
    if (!murmelo::testing_support::init_gtk_for_tests(&argc, &argv))
        return 1;
    // The save dialog starts in the working folder; keep it out of the build tree.
    murmelo::testing_support::TempDir folder;
    std::filesystem::current_path(folder.path());
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::filesystem::current_path("/");
    return status;
}
