#include "platform/linux/webkit_page_channel.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace murmelo::platform::webkit {
namespace {

constexpr std::string_view handler_name = "murmeloRelay";

using UserScriptPtr = ReleasedPtr<WebKitUserScript, webkit_user_script_unref>;

const std::string& relay_source() {
    static const std::string source = page_bridge::relay_script(
        "(() => { const handlers = window.webkit && window.webkit.messageHandlers;"
        " const handler = handlers && handlers[\"" +
        std::string(handler_name) +
        "\"];"
        " return handler ? handler.postMessage.bind(handler) : null; })()");
    return source;
}

const std::string& invoke_source() {
    static const std::string source = page_bridge::invoke_script();
    return source;
}

std::string string_of_bytes(GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return data ? std::string(data, size) : std::string();
}

}  // namespace

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world) {
    UserScriptPtr script(
        world ? webkit_user_script_new_for_world(
                    source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

Result<std::unique_ptr<PageChannel>> PageChannel::attach(WebKitUserContentManager* content,
                                                         std::string window_label,
                                                         HandlerSource handlers,
                                                         page_bridge::UiThread ui) {
    std::unique_ptr<PageChannel> channel(
        new PageChannel(content, std::move(window_label), std::move(handlers), std::move(ui)));
    const std::string handler(handler_name);
    const std::string world(relay_world);
    const std::string signal = "script-message-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), channel.get());
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, handler.c_str(), world.c_str()))
        return Error{"the page bridge cannot be set up"};
    add_top_frame_script(content, relay_source(), world.c_str());
    add_top_frame_script(content, invoke_source(), nullptr);
    return channel;
}

PageChannel::PageChannel(WebKitUserContentManager* content, std::string window_label,
                         HandlerSource handlers, page_bridge::UiThread ui)
    : m_content(retain_object(content)), m_handlers(std::move(handlers)) {
    auto run = [view = m_view](const std::string& script) {
        if (!*view) return;
        const std::string world(relay_world);
        // No callback: nobody waits for the outcome, and WebKit sends none back.
        webkit_web_view_evaluate_javascript(*view, script.data(),
                                            static_cast<gssize>(script.size()), world.c_str(),
                                            nullptr, nullptr, nullptr, nullptr);
    };
    m_calls = std::make_shared<page_bridge::CallChannel>(std::move(window_label), std::move(run),
                                                         std::move(ui));
}

PageChannel::~PageChannel() {
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    *m_view = nullptr;
}

void PageChannel::set_view(WebKitWebView* view) { *m_view = view; }

void PageChannel::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                             gpointer data) {
    auto* channel = static_cast<PageChannel*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!value || !jsc_value_is_string(value)) {
        std::fprintf(stderr, "murmelo: a page call that is not text was dropped\n");
        return;
    }
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    const std::string text = bytes ? string_of_bytes(bytes.get()) : std::string();
    // Copied: the handler may replace itself or destroy this window (and channel) while it runs.
    auto handler = channel->m_handlers();
    auto calls = channel->m_calls;
    // WebKit must not see the view of this signal go before the signal ends.
    auto view = *channel->m_view ? retain_object(*channel->m_view) : GObjectPtr<WebKitWebView>();
    calls->receive(text, handler ? *handler : PageCallHandler());
}

}  // namespace murmelo::platform::webkit
