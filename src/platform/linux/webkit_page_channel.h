#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/linux/gtk_object_ptr.h"
#include "platform/page_bridge.h"
#include "platform/window_manager.h"

namespace murmelo::platform::webkit {

// The script world holding the message handler; only our relay runs in it.
inline constexpr std::string_view relay_world = "murmelo-relay";

// Adds a script that runs in the top frame's document at its start; in the page's own world
// when `world` is null.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world);

// One window's page channel: WebKit's transport for the page bridge. WebKit's script message
// handlers are visible to every frame and do not say which frame posted, so the handler lives
// in an isolated world where only the relay, injected into the top frame, runs. Calls come in
// through that handler and each is answered through its message's own reply, which WebKit takes
// back to the promise of that very message (never to a document that replaced the sender).
// UI thread only.
class PageChannel {
public:
    // The handler of the moment; it may be set after the window was made.
    using HandlerSource = std::function<std::shared_ptr<const PageCallHandler>()>;

    // Registers the handler on `content` and adds the relay and the page's invoke function (call
    // it before adding the window's own scripts, so they find the invoke function).
    static Result<std::unique_ptr<PageChannel>> attach(WebKitUserContentManager* content,
                                                       std::string window_label,
                                                       HandlerSource handlers,
                                                       page_bridge::UiThread ui);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;
    ~PageChannel();

    // The web view the window shows; once known, long texts are handed to the relay by a
    // function call (cheaper than a message's reply). The view outlives this channel.
    void set_view(WebKitWebView* view);

private:
    PageChannel(WebKitUserContentManager* content, std::string window_label, HandlerSource handlers,
                page_bridge::UiThread ui);

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer data);

    GObjectPtr<WebKitUserContentManager> m_content;
    WebKitWebView* m_view = nullptr;
    HandlerSource m_handlers;
    // Holds the replies not yet given; each is answered when the channel goes.
    std::shared_ptr<page_bridge::CallChannel> m_calls;
};

}  // namespace murmelo::platform::webkit
