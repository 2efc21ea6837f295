#include "platform/linux/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/linux/gtk_ui_dispatch.h"

namespace murmelo::platform {

namespace {

// GTK's own translations, so the stock button labels follow the desktop's language.
constexpr const char* gtk_domain = "gtk30";

using SaveResult = Result<std::optional<std::filesystem::path>>;

template <typename T>
void delete_boxed(gpointer data) {
    std::unique_ptr<T> owned(static_cast<T*>(data));
}

// One save dialog's answer, given once. Whoever drops the last reference without answering (the
// UI loop discarding the posted work, the dialogs object going away) answers with an error, so
// the caller is never left without one.
class SaveRequest {
public:
    explicit SaveRequest(std::function<void(SaveResult)> on_answer)
        : m_on_answer(std::move(on_answer)) {}
    SaveRequest(const SaveRequest&) = delete;
    SaveRequest& operator=(const SaveRequest&) = delete;
    ~SaveRequest() { finish(make_error("the save dialog was closed without an answer")); }

    void finish(SaveResult result) {
        auto on_answer = std::exchange(m_on_answer, nullptr);
        if (on_answer) on_answer(std::move(result));
    }

private:
    std::function<void(SaveResult)> m_on_answer;
};

// Labels are given to GTK as mnemonics; an underscore of the text must stay an underscore.
std::string literal_mnemonic(const std::string& label) {
    std::string escaped;
    for (char c : label) {
        if (c == '_') escaped += '_';
        escaped += c;
    }
    return escaped;
}

// Parented to the focused window, if any, so the dialog stacks above it and is centred on it.
GtkWindow* active_window() {
    GListPtr toplevels(gtk_window_list_toplevels());
    for (GList* entry = toplevels.get(); entry; entry = entry->next) {
        auto* window = GTK_WINDOW(entry->data);
        if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            return window;
    }
    return nullptr;
}

}  // namespace

struct GtkDialogs::State {
    struct Outcome {
        bool close = true;            // false: the dialog stays open for another answer
        std::function<void()> after;  // runs once the dialog is gone (or not, when it stays)
    };
    using Respond = std::function<Outcome(GtkWidget*, int response)>;

    struct OpenDialog {
        GObjectPtr<GtkWidget> dialog;
        Respond respond;                // reads the answer while the dialog still exists
        std::function<void()> abandon;  // the dialog went away without an answer
    };

    std::thread::id ui_thread = std::this_thread::get_id();
    std::vector<OpenDialog> open;

    bool on_ui_thread() const {
        return std::this_thread::get_id() == ui_thread ||
               g_main_context_is_owner(g_main_context_default());
    }

    std::optional<OpenDialog> take(GtkWidget* dialog) {
        auto found = std::find_if(open.begin(), open.end(),
                                  [&](const OpenDialog& o) { return o.dialog.get() == dialog; });
        if (found == open.end()) return std::nullopt;
        OpenDialog taken = std::move(*found);
        open.erase(found);
        return taken;
    }

    // Closes a dialog on purpose: no answer, no abandon.
    void close(GtkWidget* dialog) {
        if (auto taken = take(dialog)) gtk_widget_destroy(dialog);
    }

    static void on_response(GtkDialog* dialog, gint response, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state) return;
        auto found = std::find_if(state->open.begin(), state->open.end(), [&](const OpenDialog& o) {
            return o.dialog.get() == GTK_WIDGET(dialog);
        });
        if (found == state->open.end()) return;
        auto respond = found->respond;  // a copy: answering may open further dialogs
        Outcome outcome = respond(GTK_WIDGET(dialog), response);
        if (outcome.close) state->close(GTK_WIDGET(dialog));
        if (outcome.after) outcome.after();
    }

    // Destroyed by someone else (a parent going away, for instance).
    static void on_destroy(GtkWidget* dialog, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state) return;
        if (auto taken = state->take(dialog); taken && taken->abandon) taken->abandon();
    }

    void show(GtkWidget* dialog, Respond respond, std::function<void()> abandon,
              const std::shared_ptr<State>& self) {
        for (auto [signal, handler] : {std::pair{"response", G_CALLBACK(on_response)},
                                       std::pair{"destroy", G_CALLBACK(on_destroy)}}) {
            auto context = std::make_unique<std::weak_ptr<State>>(self);
            g_signal_connect_data(
                dialog, signal, handler, context.release(),
                [](gpointer data, GClosure*) { delete_boxed<std::weak_ptr<State>>(data); },
                GConnectFlags{});
        }
        open.push_back({GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(dialog))), std::move(respond),
                        std::move(abandon)});
        gtk_window_present(GTK_WINDOW(dialog));
    }

    // GTK's own overwrite confirmation runs gtk_dialog_run, a nested main loop; this one answers
    // through its response signal like every other dialog here.
    void confirm_replace(GtkWidget* chooser, const std::filesystem::path& path,
                         std::shared_ptr<SaveRequest> request, const std::shared_ptr<State>& self) {
        GtkWidget* question = gtk_message_dialog_new(
            GTK_WINDOW(chooser),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
            "A file named “%s” already exists. Do you want to replace it?",
            path.filename().c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                                 "Replacing it will overwrite its contents.");
        gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext(gtk_domain, "_Cancel"),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext(gtk_domain, "_Replace"),
                              GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
        show(
            question,
            [weak = std::weak_ptr<State>(self), chooser, path, request](GtkWidget*,
                                                                        int response) -> Outcome {
                if (response != GTK_RESPONSE_ACCEPT) return {};  // back to the file chooser
                request->finish(std::optional<std::filesystem::path>(path));
                return {true, [weak, chooser] {
                            if (auto state = weak.lock()) state->close(chooser);
                        }};
            },
            {}, self);
    }
};

GtkDialogs::GtkDialogs() : m_state(std::make_shared<State>()) {}

GtkDialogs::~GtkDialogs() {
    auto open = std::move(m_state->open);
    m_state.reset();  // the signal handlers find no state from here on: no callbacks run
    for (auto& dialog : open) gtk_widget_destroy(dialog.dialog.get());
    // Dropping `open` lets go of the waiting save requests, which then answer with an error.
}

void GtkDialogs::show_message(const MessageDialog& dialog,
                              std::function<void(bool accepted)> on_answer) {
    auto build = [weak = std::weak_ptr<State>(m_state), dialog, on_answer = std::move(on_answer)] {
        auto state = weak.lock();
        if (!state) return;
        GtkWidget* window =
            gtk_message_dialog_new(active_window(), GtkDialogFlags{}, GTK_MESSAGE_QUESTION,
                                   GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(window), "%s",
                                                 dialog.message.c_str());
        gtk_window_set_title(GTK_WINDOW(window), dialog.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(window), literal_mnemonic(dialog.reject_label).c_str(),
                              GTK_RESPONSE_REJECT);
        gtk_dialog_add_button(GTK_DIALOG(window), literal_mnemonic(dialog.accept_label).c_str(),
                              GTK_RESPONSE_ACCEPT);
        state->show(
            window,
            [on_answer](GtkWidget*, int response) -> State::Outcome {
                if (!on_answer) return {};
                // Only the accept button counts as yes; the reject button, Escape and closing
                // the window (GTK_RESPONSE_DELETE_EVENT) are all a no.
                bool accepted = response == GTK_RESPONSE_ACCEPT;
                return {true, [on_answer, accepted] { on_answer(accepted); }};
            },
            [on_answer] {
                if (on_answer) on_answer(false);
            },
            state);
    };
    if (m_state->on_ui_thread())
        build();
    else
        post_idle(std::move(build));
}

void GtkDialogs::choose_save_path(const std::string& proposed_name,
                                  std::function<void(SaveAnswer)> on_answer) {
    auto request = std::make_shared<SaveRequest>(std::move(on_answer));
    auto build = [weak = std::weak_ptr<State>(m_state), request, proposed_name] {
        auto state = weak.lock();
        if (!state) return;
        GtkWidget* window = gtk_file_chooser_dialog_new(
            g_dgettext(gtk_domain, "Save File"), active_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
            g_dgettext(gtk_domain, "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext(gtk_domain, "_Save"),
            GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(window), FALSE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(window), proposed_name.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
        state->show(
            window,
            [weak, request](GtkWidget* widget, int response) -> State::Outcome {
                if (response != GTK_RESPONSE_ACCEPT) {
                    request->finish(std::optional<std::filesystem::path>{});
                    return {};
                }
                GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget)));
                if (!filename) {
                    request->finish(make_error("the chosen location is not a local file"));
                    return {};
                }
                std::filesystem::path path(filename.get());
                if (!g_file_test(filename.get(), G_FILE_TEST_EXISTS)) {
                    request->finish(std::optional<std::filesystem::path>(path));
                    return {};
                }
                return {false, [weak, widget, path, request] {
                            if (auto alive = weak.lock())
                                alive->confirm_replace(widget, path, request, alive);
                        }};
            },
            [request] { request->finish(make_error("the save dialog was closed")); }, state);
    };
    request.reset();
    if (m_state->on_ui_thread())
        build();
    else
        post_idle(std::move(build));
}

}  // namespace murmelo::platform
