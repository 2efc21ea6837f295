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
// through that handler; replies go out as scripts evaluated in the same world of the top frame.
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

    // Replies go to this view's top document.
    void set_view(WebKitWebView* view);

private:
    PageChannel(WebKitUserContentManager* content, std::string window_label, HandlerSource handlers,
                page_bridge::UiThread ui);

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                           gpointer data);

    GObjectPtr<WebKitUserContentManager> m_content;
    HandlerSource m_handlers;
    // Cleared when the channel goes; a reply that comes later finds no view.
    std::shared_ptr<WebKitWebView*> m_view = std::make_shared<WebKitWebView*>(nullptr);
    std::shared_ptr<page_bridge::CallChannel> m_calls;
};

}  // namespace murmelo::platform::webkit
