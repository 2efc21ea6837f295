// The smallest WebKitGTK program, as a yardstick for murmelo_helper:
//   minimal_webkit [--sandbox] URL
// One window, one web view, one page. The only extras are page-world message handlers, so the
// bench can time WebKit's own round trip: "benchEcho" answers a constant, "benchText" a string of
// as many characters as the message asks for (as long as a frame of the screen), "benchPushReply"
// the same characters as the argument of a call of the page's window.__benchTake ahead of its
// reply; and the URI scheme "bench-text" (bench-text://text/N) serves the same N characters from
// memory, readable by any page (CORS), so the bench can time other ways of handing a long text to
// a page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string& text_of_length(std::size_t length) {
    static std::string text;
    if (text.size() != length) {
        static constexpr char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        text.resize(length);
        for (std::size_t i = 0; i < length; ++i) text[i] = alphabet[(i * 7 + i / 64) % 64];
    }
    return text;
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), FALSE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

gboolean on_text(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    const auto& text = text_of_length(static_cast<std::size_t>(jsc_value_to_double(message)));
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_bytes_unref(bytes);
    return TRUE;
}

// The text handed over as the program hands over a frame: a call of the page's function with the
// text as its argument, then the message's own reply, a null.
gboolean on_push_reply(WebKitUserContentManager*, JSCValue* message,
                       WebKitScriptMessageReply* reply, gpointer view) {
    const auto& text = text_of_length(static_cast<std::size_t>(jsc_value_to_double(message)));
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "text",
                                g_variant_new_from_data(G_VARIANT_TYPE_STRING, text.c_str(),
                                                        text.size() + 1, TRUE, nullptr, nullptr));
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), "window.__benchTake(text);", -1, g_variant_dict_end(&arguments),
        nullptr, nullptr, nullptr, nullptr, nullptr);
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void on_text_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& text = text_of_length(std::strtoul(path && *path ? path + 1 : "0", nullptr, 10));
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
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

    webkit_web_context_register_uri_scheme(context, "bench-text", on_text_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench-text");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench-text");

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
    g_signal_connect(content, "script-message-with-reply-received::benchPushReply",
                     G_CALLBACK(on_push_reply), view);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, "benchPushReply", nullptr);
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
