#include "platform/linux/webkit_page_channel.h"

#include <cstdio>
#include <memory>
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

std::string_view view_of_bytes(GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return data ? std::string_view(data, size) : std::string_view();
}

using ReplyPtr = ReleasedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// From this length on (a frame of the screen), a raw text is handed to the relay as the argument
// of a function call ahead of the message's reply: WebKit moves a long string that way with a
// quarter less work in this process, and less in all, than as a reply (measured from 231 kB to
// 683 kB). Below about 200 kB the reply's smaller fixed cost wins.
constexpr std::size_t reply_ahead_length = 192 * 1024;

void release_text(gpointer text) { std::unique_ptr<std::string>(static_cast<std::string*>(text)); }

// Runs the relay's reply function in the top document's relay world with the raw `text` as it is:
// no script is built around it, nothing is escaped. The call id carries the document's token, so a
// document that replaced the asking one drops the text.
void reply_ahead(WebKitWebView* view, const std::string& id, std::string text) {
    static const std::string body = page_bridge::reply_ahead_body();
    const std::string world(relay_world);
    auto held = std::make_unique<std::string>(std::move(text));
    const char* data = held->c_str();
    const gsize size = held->size() + 1;  // a GVariant string holds its terminating NUL
    GVariant* text_value = g_variant_new_from_data(G_VARIANT_TYPE_STRING, data, size, TRUE,
                                                   release_text, held.release());
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "id", g_variant_new_string(id.c_str()));
    g_variant_dict_insert_value(&arguments, "kind",
                                g_variant_new_string(std::string(page_bridge::reply_raw).c_str()));
    g_variant_dict_insert_value(&arguments, "text", text_value);
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1,
                                                   g_variant_dict_end(&arguments), world.c_str(),
                                                   nullptr, nullptr, nullptr, nullptr);
}

// One message's reply, given exactly once: with the command's answer, or, when the call is
// dropped unanswered (its window went away, the program quits), with a rejection. WebKit would
// otherwise resolve the page's promise with undefined.
class MessageReply {
public:
    MessageReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view,
                 std::string_view call_id)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(retain_object(context)),
          m_view(view ? retain_object(view) : nullptr),
          m_call_id(call_id) {}
    MessageReply(const MessageReply&) = delete;
    MessageReply& operator=(const MessageReply&) = delete;
    ~MessageReply() {
        if (m_reply) send({PageReply::Kind::Error, "the command gave no reply"});
    }

    void send(PageReply reply) {
        if (!m_reply) return;
        const ReplyPtr taken = std::move(m_reply);
        std::string text = page_bridge::reply_text(std::move(reply.text));
        // A GVariant string ends at its first NUL, so a text holding one goes the usual way.
        if (reply.kind == PageReply::Kind::RawString && m_view &&
            text.size() >= reply_ahead_length && text.find('\0') == std::string::npos) {
            reply_ahead(m_view.get(), m_call_id, std::move(text));
            auto null = adopt_object(jsc_value_new_null(m_context.get()));
            webkit_script_message_reply_return_value(taken.get(), null.get());
            return;
        }
        // WebKit copies the text into its own string; the bytes need not outlive the call.
        GBytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
        auto value = adopt_object(jsc_value_new_string_from_bytes(m_context.get(), bytes.get()));
        // The kind is the reply's shape (see page_bridge::relay_script).
        if (reply.kind == PageReply::Kind::RawString) {
            value = adopt_object(
                jsc_value_new_array(m_context.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
        } else if (reply.kind == PageReply::Kind::Error) {
            const std::string tag(page_bridge::reply_error);
            value = adopt_object(jsc_value_new_array(m_context.get(), JSC_TYPE_VALUE, value.get(),
                                                     G_TYPE_STRING, tag.c_str(), G_TYPE_NONE));
        }
        webkit_script_message_reply_return_value(taken.get(), value.get());
    }

private:
    ReplyPtr m_reply;
    GObjectPtr<JSCContext> m_context;
    GObjectPtr<WebKitWebView> m_view;
    std::string m_call_id;
};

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
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), channel.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, handler.c_str(), world.c_str()))
        return Error{"the page bridge cannot be set up"};
    add_top_frame_script(content, relay_source(), world.c_str());
    add_top_frame_script(content, invoke_source(), nullptr);
    return channel;
}

PageChannel::PageChannel(WebKitUserContentManager* content, std::string window_label,
                         HandlerSource handlers, page_bridge::UiThread ui)
    : m_content(retain_object(content)),
      m_handlers(std::move(handlers)),
      m_calls(std::make_shared<page_bridge::CallChannel>(std::move(window_label), nullptr,
                                                         std::move(ui))) {}

PageChannel::~PageChannel() { g_signal_handlers_disconnect_by_data(m_content.get(), this); }

void PageChannel::set_view(WebKitWebView* view) { m_view = view; }

gboolean PageChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* channel = static_cast<PageChannel*>(data);
    const bool is_text = jsc_value_is_string(value);
    GBytesPtr bytes(is_text ? jsc_value_to_string_as_bytes(value) : nullptr);
    const std::string_view text = bytes ? view_of_bytes(bytes.get()) : std::string_view();
    // The call id is the message's first line.
    auto answer = std::make_shared<MessageReply>(reply, jsc_value_get_context(value),
                                                 channel->m_view, text.substr(0, text.find('\n')));
    if (!is_text) {
        std::fprintf(stderr, "murmelo: a page call that is not text was dropped\n");
        return TRUE;
    }
    // Copied: the handler may replace itself or destroy this window (and channel) while it runs.
    auto handler = channel->m_handlers();
    auto calls = channel->m_calls;
    calls->receive(text, handler ? *handler : PageCallHandler(), std::nullopt,
                   [answer = std::move(answer)](PageReply page_reply) {
                       answer->send(std::move(page_reply));
                   });
    return TRUE;
}

}  // namespace murmelo::platform::webkit
