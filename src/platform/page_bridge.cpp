#include "platform/page_bridge.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/text.h"

namespace murmelo::platform::page_bridge {
namespace {

// The page's world and the relay may be two worlds that share the DOM but no JavaScript
// objects (WebKitGTK), or one (WebView2). A call travels as a string in a cancelable CustomEvent
// dispatched on the top document; only scripts that can reach that document (the page itself,
// never a cross-origin frame) can raise it. The relay cancels the event to say it took the call.
// Replies come back as MessageEvents whose string fields (data, lastEventId, origin) cross
// worlds unchanged, so large strings are not copied. Strings rather than objects to and from
// native code (at most a string in a short array): web views serialise objects across processes
// at several times the cost.
// A transport whose post function returns a promise answers through it, the kind given by the
// reply's shape (see relay_script); otherwise native code runs reply_script.
constexpr std::string_view call_event = "murmelo-invoke-call";
constexpr std::string_view reply_event = "murmelo-invoke-reply";
constexpr std::string_view ready_event = "murmelo-invoke-ready";
// The relay's entry for replies, a global of the world it runs in.
constexpr std::string_view reply_function = "__murmeloReply";

std::string fill(std::string text, std::string_view post_function = {}) {
    const std::pair<std::string_view, std::string_view> names[] = {
        {"@CALL@", call_event},    {"@REPLY@", reply_event},     {"@READY@", ready_event},
        {"@JSON@", reply_json},    {"@RAW@", reply_raw},         {"@ERROR@", reply_error},
        {"@POST@", post_function}, {"@ANSWER@", reply_function},
    };
    for (const auto& [placeholder, value] : names) {
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

constexpr std::string_view invoke_source = R"JS((() => {
  "use strict";
  // Taken before any page script runs, so later changes to the globals do not reach us.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  const listen = EventTarget.prototype.addEventListener.bind(doc);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const CallEvent = CustomEvent;
  const PromiseType = Promise;
  const pending = new Map();
  const pendingGet = Map.prototype.get.bind(pending);
  const pendingSet = Map.prototype.set.bind(pending);
  const pendingDelete = Map.prototype.delete.bind(pending);
  // Calls made before the relay world has run (user scripts of different worlds run in no
  // fixed order) wait for its ready event.
  const waiting = [];
  let nextId = 0;

  // One event carries every call, initialised afresh each time: it keeps its objects in both
  // worlds, so a call makes no new event and no new wrapper for it on either side. A call made
  // while the event is on its way (from a listener of it) gets an event of its own.
  const initCall = CustomEvent.prototype.initCustomEvent;
  const carrier = new CallEvent("@CALL@", { cancelable: true });
  let carrying = false;
  const send = (text) => {
    if (carrying) return !dispatch(new CallEvent("@CALL@", { detail: text, cancelable: true }));
    initCall.call(carrier, "@CALL@", false, true, text);
    carrying = true;
    try { return !dispatch(carrier); } finally { carrying = false; }
  };
  listen("@READY@", () => {
    while (waiting.length > 0 && send(waiting[0])) waiting.shift();
  });
  listen("@REPLY@", (event) => {
    const id = event.lastEventId;
    const entry = pendingGet(id);
    if (entry === undefined) return;
    pendingDelete(id);
    const kind = event.origin;
    const text = event.data;
    if (kind === "@JSON@") {
      let value;
      try { value = parse(text); } catch (_) { entry.reject("the reply is not JSON"); return; }
      entry.resolve(value);
    } else if (kind === "@RAW@") {
      entry.resolve(text);
    } else {
      entry.reject(String(text));
    }
  });

  // A call is "id\ncommand\narguments as JSON"; no command name holds a line break.
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const id = String(++nextId);
    let text;
    try {
      const name = String(command);
      if (name.indexOf("\n") !== -1) { reject("command `" + name + "` not found"); return; }
      const encoded = stringify(args === undefined ? null : args);
      text = id + "\n" + name + "\n" + (encoded === undefined ? "null" : encoded);
    } catch (error) {
      reject(String(error && error.message !== undefined ? error.message : error));
      return;
    }
    pendingSet(id, { resolve, reject });
    if (!send(text)) waiting.push(text);
  });
  Object.defineProperty(window, "__murmeloInvoke",
    { value: invoke, writable: false, configurable: false, enumerable: false });

  // Drag regions: a primary-button press on an element marked data-drag-region (the element
  // itself, so controls inside a region stay clickable) asks the shell to move the window.
  // Only windows granted the dragging command get anywhere with it.
  const hasAttribute = Element.prototype.hasAttribute;
  listen("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) ||
        !hasAttribute.call(target, "data-drag-region")) return;
    event.preventDefault();
    invoke("start_dragging", null).catch(() => {});
  }, true);
})();
)JS";

constexpr std::string_view relay_source = R"JS((() => {
  "use strict";
  let post;
  try { post = @POST@; } catch (_) { post = null; }
  if (typeof post !== "function") return;
  const doc = document;
  // The document's address, as location.href gives it, without Location's access checks.
  const address = Object.getOwnPropertyDescriptor(Document.prototype, "URL").get;
  const Message = MessageEvent;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  const startsWith = String.prototype.startsWith;
  const slice = String.prototype.slice;
  const isArray = Array.isArray;
  const then = Promise.prototype.then;
  // Marks this document's calls: a reply meant for the document this one replaced is dropped.
  const token = (() => {
    const bits = new Uint32Array(2);
    crypto.getRandomValues(bits);
    return bits[0].toString(36) + bits[1].toString(36) + ":";
  })();
  // One event carries every reply, as one carries every call (see the invoke function).
  const initReply = MessageEvent.prototype.initMessageEvent;
  const carrier = new Message("@REPLY@");
  let carrying = false;
  const answer = (id, kind, text) => {
    if (carrying) {
      dispatch(new Message("@REPLY@", { data: text, lastEventId: id, origin: kind }));
      return;
    }
    initReply.call(carrier, "@REPLY@", false, false, text, kind, id);
    carrying = true;
    try { dispatch(carrier); } finally { carrying = false; }
  };
  const describe = (error) => String(error && error.message !== undefined ? error.message : error);

  // Calls answered through @ANSWER@ ahead of their message's own reply, which is then null.
  const handed = new Set();
  const handedAdd = Set.prototype.add.bind(handed);
  const handedDelete = Set.prototype.delete.bind(handed);
  Object.defineProperty(window, "@ANSWER@", {
    value: (id, kind, text, ahead) => {
      if (typeof id !== "string" || !startsWith.call(id, token)) return;
      const own = slice.call(id, token.length);
      if (ahead === true) handedAdd(own);
      answer(own, String(kind), String(text));
    },
    writable: false, configurable: false, enumerable: false });

  // Native code gets "call id\npage address\ncommand\narguments"; an address never holds a
  // line break.
  // A reply message: JSON text as a string, [text] for a raw string, [text, "@ERROR@"] for an
  // error, null when the answer came ahead of it.
  const settle = (id, message) => {
    if (typeof message === "string") {
      answer(id, "@JSON@", message);
    } else if (message === null) {
      if (!handedDelete(id)) answer(id, "@ERROR@", "the reply did not arrive");
    } else if (isArray(message) && typeof message[0] === "string" &&
               (message.length === 1 || (message.length === 2 && message[1] === "@ERROR@"))) {
      answer(id, message.length === 1 ? "@RAW@" : "@ERROR@", message[0]);
    } else {
      answer(id, "@ERROR@", "the command gave no reply");
    }
  };
  doc.addEventListener("@CALL@", (event) => {
    const text = event.detail;
    if (event.target !== doc || typeof text !== "string") return;
    const cut = text.indexOf("\n");
    if (cut < 1 || text.indexOf("\n", cut + 1) === -1) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const id = text.slice(0, cut);
    let sent;
    try {
      sent = post(token + id + "\n" + address.call(doc) + text.slice(cut));
    } catch (error) {
      answer(id, "@ERROR@", describe(error));
      return;
    }
    if (sent !== undefined)
      then.call(sent, (message) => settle(id, message), (error) => answer(id, "@ERROR@", describe(error)));
  }, true);
  doc.dispatchEvent(new Event("@READY@"));
})();
)JS";

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view kind_name(PageReply::Kind kind) {
    switch (kind) {
        case PageReply::Kind::Json:
            return reply_json;
        case PageReply::Kind::RawString:
            return reply_raw;
        case PageReply::Kind::Error:
            break;
    }
    return reply_error;
}

}  // namespace

std::string invoke_script() { return fill(std::string(invoke_source)); }

std::string relay_script(std::string_view post_function) {
    return fill(std::string(relay_source), post_function);
}

std::string reply_ahead_body() {
    return fill("window.@ANSWER@ && window.@ANSWER@(id, kind, text, true);");
}

std::optional<RelayedCall> parse_call(std::string_view message) {
    constexpr auto none = std::string_view::npos;
    const auto first = message.find('\n');
    if (first == none || first == 0) return std::nullopt;
    const auto second = message.find('\n', first + 1);
    if (second == none) return std::nullopt;
    const auto third = message.find('\n', second + 1);
    if (third == none) return std::nullopt;
    return RelayedCall{std::string(message.substr(0, first)),
                       PageCall{{},
                                std::string(message.substr(first + 1, second - first - 1)),
                                std::string(message.substr(second + 1, third - second - 1)),
                                std::string(message.substr(third + 1))}};
}

std::optional<std::string> own_page_file(std::string_view base_url, std::string_view url) {
    if (base_url.empty() || !url.starts_with(base_url)) return std::nullopt;
    auto file = url.substr(base_url.size());
    file = file.substr(0, file.find_first_of("?#"));
    if (file.empty() || file.find_first_of("/\\%") != std::string_view::npos) return std::nullopt;
    return std::string(file);
}

bool same_document(std::string_view a, std::string_view b) {
    return a.substr(0, a.find('#')) == b.substr(0, b.find('#'));
}

std::string reply_script(std::string_view id, const PageReply& reply) {
    return "window." + std::string(reply_function) + " && window." + std::string(reply_function) +
           "(" + js_string(id) + "," + js_string(kind_name(reply.kind)) + "," +
           js_string(reply.text) + ");";
}

std::string reply_text(std::string text) {
    return text::is_valid_utf8(text) ? std::move(text) : text::replace_invalid_utf8(text);
}

// Shared by every copy of one call's responder.
class CallChannel::Responder {
public:
    Responder(std::weak_ptr<CallChannel> channel, std::string id, UiThread ui)
        : m_channel(std::move(channel)), m_id(std::move(id)), m_ui(std::move(ui)) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() { send(PageReply{PageReply::Kind::Error, "the command gave no reply"}); }

    void send(PageReply reply) {
        if (m_answered.exchange(true)) return;
        if (m_ui.current()) {
            if (auto channel = m_channel.lock()) channel->finish(m_id, std::move(reply));
            return;
        }
        // The channel is only ever locked on the UI thread, so it also ends there.
        m_ui.post([channel = m_channel, id = m_id, reply = std::move(reply)]() mutable {
            if (auto alive = channel.lock()) alive->finish(id, std::move(reply));
        });
    }

private:
    std::weak_ptr<CallChannel> m_channel;
    std::string m_id;
    UiThread m_ui;
    std::atomic<bool> m_answered = false;
};

CallChannel::CallChannel(std::string window_label, RunRelayScript run, UiThread ui)
    : m_window_label(std::move(window_label)), m_run(std::move(run)), m_ui(std::move(ui)) {}

void CallChannel::receive(std::string_view message, const PageCallHandler& handler,
                          std::optional<std::string> sender_address, Deliver deliver) {
    // The handler may destroy the window, and with it the last other owner of this channel.
    auto self = shared_from_this();
    auto relayed = parse_call(message);
    if (!relayed) {
        const auto id = message.substr(0, message.find('\n'));
        if (id.empty() || id.size() == message.size()) {
            std::fprintf(stderr, "murmelo: a page call without a call id was dropped\n");
            return;
        }
        if (m_pending.emplace(id, std::move(deliver)).second)
            finish(std::string(id), PageReply{PageReply::Kind::Error, "malformed call"});
        return;
    }
    // The page's invoke function never reuses an id within its document.
    if (!m_pending.emplace(relayed->id, std::move(deliver)).second) {
        std::fprintf(stderr, "murmelo: a page call repeating a pending call id was dropped\n");
        return;
    }
    auto responder = std::make_shared<Responder>(weak_from_this(), relayed->id, m_ui);
    std::function<void(PageReply)> respond = [responder](PageReply reply) {
        responder->send(std::move(reply));
    };
    responder.reset();
    if (!handler) {
        respond(PageReply{PageReply::Kind::Error, "no command handler"});
        return;
    }
    relayed->call.window_label = m_window_label;
    if (sender_address) relayed->call.page_url = std::move(*sender_address);
    handler(std::move(relayed->call), std::move(respond));
}

void CallChannel::finish(const std::string& id, PageReply reply) {
    auto found = m_pending.find(id);
    if (found == m_pending.end()) return;
    Deliver deliver = std::move(found->second);
    m_pending.erase(found);
    if (deliver)
        deliver(std::move(reply));
    else if (m_run)
        m_run(reply_script(id, reply));
}

}  // namespace murmelo::platform::page_bridge
