// The smallest WebKitGTK program, as a yardstick for murmelo_helper:
//   minimal_webkit [--sandbox] URL
// One window, one web view, one page. The only extras are page-world message handlers, so the
// bench can time WebKit's own round trip: "benchEcho" answers a constant, "benchText" a string of
// as many characters as the message asks for (as long as a frame of the screen).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), FALSE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

gboolean on_text(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    static std::string text;
    const auto length = static_cast<std::size_t>(jsc_value_to_double(message));
    if (text.size() != length) {
        static constexpr char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        text.resize(length);
        for (std::size_t i = 0; i < length; ++i) text[i] = alphabet[(i * 7 + i / 64) % 64];
    }
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_bytes_unref(bytes);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* url = nullptr;
    bool sandbox = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sandbox") == 0)
            sandbox = true;
        else
            url = argv[i];
    }
    if (!url) {
        g_printerr("usage: minimal_webkit [--sandbox] URL\n");
        return 2;
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    // Decided before the first web process starts, as the program does.
    webkit_web_context_set_sandbox_enabled(context, sandbox);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::benchEcho", G_CALLBACK(on_echo),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::benchText", G_CALLBACK(on_text),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchText",
                                                                           nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The program's main window size, so both render the same area.
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
