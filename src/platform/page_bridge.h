#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/window_manager.h"

// The page side of every window's invoke function, shared by all backends. A backend supplies
// only its transport: a way for the relay to post a call to native code, and a way back for the
// reply: the posted message's own reply (the post function returns a promise), or a reply script
// run where the relay lives (the top document only, out of frames' reach).
namespace murmelo::platform::page_bridge {

// Reply kinds as the relay hands them to the page's invoke function.
inline constexpr std::string_view reply_json = "json";
inline constexpr std::string_view reply_raw = "raw";
inline constexpr std::string_view reply_error = "error";

// The page's world, top document, before its own scripts:
// window.__murmeloInvoke(command, args) -> Promise.
std::string invoke_script();

// The relay, top document, before the page's scripts. `post_function` is a JavaScript
// expression evaluated once at document start: a function taking the call text to native code,
// or null when the transport is missing (then no call leaves the page). When it returns a
// promise, the promise's value is the reply message: JSON text as a string, a raw string as an
// array holding only that string, an error text as an array of the text and `reply_error`.
// The kind is in the shape, not in a mark joined to the text: joining would copy a frame of
// hundreds of kB. A reply message of null means the call was answered ahead of it (below); if it
// was not, the call fails.
std::string relay_script(std::string_view post_function);

// The body of a function of `id` (as the relay posted it), `kind` and `text`, run in the relay's
// world, that answers the call ahead of its message's own reply, which must then be null. For a
// transport that can call a function there with arguments: a long text crosses as an argument,
// cheaper than as a message's reply, and no script holding it is parsed.
std::string reply_ahead_body();

// A call as the relay posts it: "call id\npage address\ncommand\narguments as JSON". The call id
// carries a token of the document that made it, so a reply that arrives after its document was
// replaced goes nowhere.
struct RelayedCall {
    std::string id;
    PageCall call;  // without the window label
};
std::optional<RelayedCall> parse_call(std::string_view message);

// The script that answers call `id`, run where the relay lives. Text that is not valid UTF-8
// arrives with U+FFFD in place of the bad bytes.
std::string reply_script(std::string_view id, const PageReply& reply);

// A reply's text as a posted message's reply carries it: invalid UTF-8 replaced by U+FFFD, valid
// text moved through untouched.
std::string reply_text(std::string text);

// Own pages are served at one base address (a scheme or host of the backend's) + a file name.
// The file name an address names, when it is a plain name under `base_url` (query and fragment
// ignored; no folders, no escapes); nullopt otherwise.
std::optional<std::string> own_page_file(std::string_view base_url, std::string_view url);
// Whether two addresses name the same document (they differ at most in their fragment).
bool same_document(std::string_view a, std::string_view b);
// How often a window's own page is loaded again after its content process ended: the banner's
// Stop must not stay blank for the rest of a session, but a page that keeps ending its process
// is not started again and again.
inline constexpr int own_page_restarts = 3;

// The thread that owns the windows, and how to queue work on it from any thread.
struct UiThread {
    std::thread::id id;
    std::function<void(std::function<void()>)> post;

    bool current() const { return std::this_thread::get_id() == id; }
};

// One window's calls in flight. Each call gets a responder that may be copied, moved to any
// thread and called at any time: the first answer goes to the page (on the UI thread), later
// ones are dropped, and a responder dropped unanswered rejects the call. Answers that come after
// the window went away (this object is gone) go nowhere.
class CallChannel : public std::enable_shared_from_this<CallChannel> {
public:
    // On the UI thread: runs a reply script where the window's relay lives.
    using RunRelayScript = std::function<void(const std::string& script)>;
    // On the UI thread: answers one call through the transport's own reply, at most once. A
    // transport whose replies must be answered in any case answers from the destructor of what
    // this holds; the channel lets go of a call's Deliver unused when the call cannot be
    // answered (a malformed call, a repeated id, the window gone).
    using Deliver = std::function<void(PageReply reply)>;

    // Held by a shared_ptr: responders find it again through a weak one.
    CallChannel(std::string window_label, RunRelayScript run, UiThread ui);
    CallChannel(const CallChannel&) = delete;
    CallChannel& operator=(const CallChannel&) = delete;

    // On the UI thread: one message from the relay, handed to `handler` with its responder. The
    // handler may destroy the window before it returns. A transport that learns the sending
    // document's address from the web view itself passes it as `sender_address`; it then counts
    // instead of the address the message claims (a relay in the page's own world can be forged).
    // Without `deliver` the reply goes back as a reply script.
    void receive(std::string_view message, const PageCallHandler& handler,
                 std::optional<std::string> sender_address = std::nullopt, Deliver deliver = {});

private:
    class Responder;

    void finish(const std::string& id, PageReply reply);

    std::string m_window_label;
    RunRelayScript m_run;
    UiThread m_ui;
    std::map<std::string, Deliver, std::less<>> m_pending;
};

}  // namespace murmelo::platform::page_bridge
